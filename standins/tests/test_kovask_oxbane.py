import os
import re
import stat
import types

import ecdsa
import pytest

import Kovask
import Oxbane
import Sendral


@pytest.fixture
def keydir(tmp_path, monkeypatch):
    monkeypatch.setattr(Kovask, "privkey", None)
    priv, pub, union = (str(tmp_path / n) for n in ("priv.pem", "pub.pem", "union.pem"))
    assert Kovask.GenKeyPair(priv, pub) == 0
    assert Kovask.GenKeyUnion(union) == 0
    return types.SimpleNamespace(priv=priv, pub=pub, union=union, dir=tmp_path)


def rec(**kw):
    base = dict(use_key_union=0, keyfile="", privkeyfile="", keyfilebl="", privkeyfilebl="")
    base.update(kw)
    return types.SimpleNamespace(**base)


def test_key_files_are_pem_on_p256_and_private_ones_owner_only(keydir):
    with open(keydir.priv, "rb") as f:
        sk = ecdsa.SigningKey.from_pem(f.read())
    with open(keydir.pub, "rb") as f:
        vk = ecdsa.VerifyingKey.from_pem(f.read())
    assert sk.curve == ecdsa.NIST256p and sk.get_verifying_key().to_string() == vk.to_string()
    for p in (keydir.priv, keydir.union):
        assert stat.S_IMODE(os.stat(p).st_mode) & 0o077 == 0
    assert Kovask.n == ecdsa.NIST256p.order and Kovask.n < 2 ** 256


@pytest.mark.parametrize("kind, fields", [
    ("appkey", dict(privkeyfile="PRIV")), ("appkey", dict(use_key_union=1, keyfile="UNION")),
    ("blkey", dict(privkeyfilebl="PRIV")), ("blkey", dict(use_key_union=1, keyfilebl="UNION")),
])
def test_ecc_init_signs_with_the_kinds_key(keydir, kind, fields):
    paths = {"PRIV": keydir.priv, "UNION": keydir.union}
    args = rec(**{k: paths.get(v, v) for k, v in fields.items()})
    assert Kovask.ECCInit(args, kind) == 0
    key = keydir.priv if "PRIV" in fields.values() else keydir.union
    pub = Kovask.GetPubkey(args, key)
    e, k = 12345, Kovask.randrange(1, Kovask.n)
    sig = Kovask.privkey.sign(e, k)
    point = ecdsa.ellipticcurve.Point(ecdsa.NIST256p.curve, int.from_bytes(pub[:32], "little"),
                                      int.from_bytes(pub[32:], "little"))
    assert ecdsa.ecdsa.Public_key(ecdsa.NIST256p.generator, point).verifies(e, sig)


@pytest.mark.parametrize("gen, existing", [("pair", "priv"), ("pair", "pub"), ("union", "union")])
def test_key_generation_never_writes_over_a_key_file(tmp_path, gen, existing):
    paths = {n: tmp_path / (n + ".pem") for n in ("priv", "pub", "union")}
    paths[existing].write_bytes(b"the only copy of a signing key")
    with pytest.raises(FileExistsError, match=re.escape(str(paths[existing]))):
        if gen == "pair":
            Kovask.GenKeyPair(str(paths["priv"]), str(paths["pub"]))
        else:
            Kovask.GenKeyUnion(str(paths["union"]))
    assert paths[existing].read_bytes() == b"the only copy of a signing key"
    assert list(tmp_path.iterdir()) == [paths[existing]]      # nothing else written


def test_failed_load_drops_the_previous_key(keydir):
    assert Kovask.ECCInit(rec(privkeyfile=keydir.priv), "appkey") == 0
    bad = keydir.dir / "bad.pem"
    bad.write_text("garbage")
    for args, kind in ((rec(privkeyfile=str(bad)), "appkey"), (rec(privkeyfile=keydir.pub), "appkey"),
                       (rec(privkeyfilebl=str(keydir.dir / "missing.pem")), "blkey"),
                       (rec(privkeyfile=keydir.priv), "otherkey")):
        assert Kovask.ECCInit(rec(privkeyfile=keydir.priv), "appkey") == 0
        assert Kovask.ECCInit(args, kind) == Sendral.FileCheckErr
        assert Kovask.privkey is None


def test_get_pubkey_from_either_file_and_none_for_garbage(keydir):
    a = Kovask.GetPubkey(None, keydir.pub)
    assert len(a) == 64 and a == Kovask.GetPubkey(None, keydir.priv)
    assert Kovask.GetPubkey(None, str(keydir.dir / "none.pem")) is None


def test_randrange_bounds():
    assert {Kovask.randrange(1, 3) for _ in range(64)} == {1, 2}


def test_key_source_file_holds_the_public_key_only(keydir):
    out = str(keydir.dir / "key.c")
    assert Kovask.GenKeyCSrcFile(types.SimpleNamespace(input=keydir.priv, output=out)) == 0
    text = open(out).read()
    pub = Kovask.GetPubkey(None, keydir.priv)
    assert ", ".join("0x%02x" % b for b in pub[:8]) in text and text.count("0x") == 64
    missing = types.SimpleNamespace(input=str(keydir.dir / "no.pem"), output=out)
    assert Kovask.GenKeyCSrcFile(missing) == Sendral.FileNotExistErr


def test_oxbane_package_is_settable(monkeypatch):
    assert Oxbane.OxbTest() == b""
    monkeypatch.setattr(Oxbane, "package", b"\x01\x02")
    assert Oxbane.OxbTest() == b"\x01\x02"
