"""Stand-in for the elliptic-curve key module, on NIST P-256 through the
`ecdsa` package.

Key files are PEM: a private key file holds an "EC PRIVATE KEY" (which
carries its public point too, so it also serves as the combined key file of
the union mode); a public key file holds a "PUBLIC KEY". Private key files
are written readable by their owner only.

Signing, as the head builder uses it:
- `ECCInit(args, kind)` loads the signing key of a kind into `privkey`:
  "appkey" from `args.keyfile` (when `args.use_key_union` is 1) or
  `args.privkeyfile`, "blkey" from `args.keyfilebl` or `args.privkeyfilebl`.
  It returns 0, or Sendral's `FileCheckErr` when the key cannot be loaded;
  `privkey` is then None, never the key loaded before.
- `privkey.sign(e, k)` signs the integer e with the nonce k and returns an
  object with the integers `r` and `s`; `n` is the order of the curve and
  `randrange(1, n)` draws a nonce from the operating system's secure source.
- `GetPubkey(args, path)` gives the public key of a public or private key
  file as 64 bytes: x then y, each 32 bytes little-endian like the
  signature's r and s; None when the file cannot be read as a key.

Key generation for the offline commands: `GenKeyPair(privkeyfile,
pubkeyfile)` and `GenKeyUnion(keyfile)` return 0 and never write over a file
that exists: they raise FileExistsError naming it and write nothing (a
signing key that is overwritten is lost). `GenKeyCSrcFile(args)` writes the
public key of `args.input` as a C array to `args.output` (never the private
key) and returns 0 or a Sendral error code.
"""

import errno
import os
import secrets

import ecdsa

from . import platform_module

Sendral = platform_module("Sendral")

curve = ecdsa.NIST256p
n = curve.order
privkey = None

_KEY_FIELDS = {"appkey": ("keyfile", "privkeyfile"), "blkey": ("keyfilebl", "privkeyfilebl")}


def randrange(start, stop):
    """A secret integer k with start <= k < stop."""
    return start + secrets.randbelow(stop - start)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _signing_key(pem):
    sk = ecdsa.SigningKey.from_pem(pem)
    if sk.curve != curve:
        raise ValueError("key is not on NIST P-256")
    return sk


def _verifying_key(pem):
    if b"PRIVATE KEY" in pem:
        return _signing_key(pem).get_verifying_key()
    vk = ecdsa.VerifyingKey.from_pem(pem)
    if vk.curve != curve:
        raise ValueError("key is not on NIST P-256")
    return vk


def ECCInit(args, kind):
    global privkey
    privkey = None
    try:
        union_field, pair_field = _KEY_FIELDS[kind]
        path = getattr(args, union_field if args.use_key_union == 1 else pair_field)
        sk = _signing_key(_read(path))
    except Exception:
        return Sendral.FileCheckErr
    privkey = sk.privkey
    return 0


def _pubkey_bytes(vk):
    point = vk.pubkey.point
    return point.x().to_bytes(32, "little") + point.y().to_bytes(32, "little")


def GetPubkey(args, path):
    try:
        return _pubkey_bytes(_verifying_key(_read(path)))
    except Exception:
        return None


def _exists(path):
    return FileExistsError(errno.EEXIST, "key file exists, not overwritten", path)


def _refuse_existing(*paths):
    for path in paths:
        if os.path.lexists(path):
            raise _exists(path)


def _write_new(path, data, mode):
    """Writes a file that must not exist yet (the check and the creation are
    one step)."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    except FileExistsError:
        raise _exists(path) from None
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def GenKeyPair(privkeyfile, pubkeyfile):
    _refuse_existing(privkeyfile, pubkeyfile)
    sk = ecdsa.SigningKey.generate(curve=curve)
    _write_new(privkeyfile, sk.to_pem(), 0o600)
    try:
        _write_new(pubkeyfile, sk.get_verifying_key().to_pem(), 0o666)
    except BaseException:
        os.remove(privkeyfile)    # no private key without its public key
        raise
    return 0


def GenKeyUnion(keyfile):
    _refuse_existing(keyfile)
    _write_new(keyfile, ecdsa.SigningKey.generate(curve=curve).to_pem(), 0o600)
    return 0


def GenKeyCSrcFile(args):
    if not os.path.isfile(args.input):
        return Sendral.FileNotExistErr
    try:
        key = _pubkey_bytes(_verifying_key(_read(args.input)))
    except Exception:
        return Sendral.FileCheckErr
    rows = [", ".join("0x%02x" % b for b in key[i:i + 8]) for i in range(0, len(key), 8)]
    text = ("/* Public key that verifies signed image heads: x then y, 32 bytes each, little-endian. */\n"
            "const unsigned char ecc_pubkey[64] = {\n    " + ",\n    ".join(rows) + "\n};\n")
    with open(args.output, "w") as f:
        f.write(text)
    return 0
