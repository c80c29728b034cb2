"""Head generation: agent, unsigned and signed heads against heads built
independently, key presence, head files and the generation entries."""

import hashlib
import os

import ecdsa
import pytest

import Image
import Kovask
import Sendral

OBM, DKB, FLEX, PATCH = 0x4F424D49, 0x444B4249, 0x464C5849, 0x4F505448


def record(args, path, imgtype="system", headpath=""):
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path, headpath=headpath), imgtype)
    return r


def sys_keys(args, keys, **kw):
    return args(pubkeyfile=keys.app.pub, privkeyfile=keys.app.priv, **kw)


def verifies(pub_pem_path, digest, sign):
    """Checks a head signature: r and s little-endian, the digest read as a
    little-endian integer."""
    with open(pub_pem_path, "rb") as f:
        vk = ecdsa.VerifyingKey.from_pem(f.read())
    r, s = int.from_bytes(sign[:32], "little"), int.from_bytes(sign[32:], "little")
    e = int.from_bytes(digest, "little")
    return vk.pubkey.verifies(e, ecdsa.ecdsa.Signature(r, s))


def test_agent_head_with_baud_control_and_pullup(args, tmp_path, golden, logcap):
    body = b"agent code" * 7
    path = tmp_path / "agent.bin"
    path.write_bytes(body)
    r = record(args, str(path), "agentboot")
    before = r.imghd
    a = args(imgid=OBM, agbaud=921600, ghash=1, pullup_qspi=3, burnaddr=0x5000, oxbpkg=1)
    assert r.GenAgImghd(a) == 0
    assert r.imghd.to_bytes() == golden(OBM, len(body), hashlib.sha256(body).digest(),
                                        hashtype=0xAA, baud=0xA400, reserved0=1)
    assert r.imghd is not before and r.genimghdflag == 0
    assert logcap.texts(module="Image", level="info") == ["pullup_qspi 3", "SetBaud 921600"]


@pytest.mark.parametrize("fields, baud, pullup", [
    (dict(imgid=DKB, agbaud=115200, pullup_qspi=0), 0, 0),
    (dict(imgid=OBM, agbaud=0), 0, 0),
    (dict(imgid=OBM, agbaud=115200), 0x8480, 0),
])
def test_agent_head_conditions(args, body, golden, fields, baud, pullup):
    path, data = body
    r = record(args, path, "agentboot")
    assert r.GenAgImgHdBuf(args(**fields)) == 0
    assert r.imghd.to_bytes() == golden(fields["imgid"], len(data), hashlib.sha256(data).digest(),
                                        baud=baud, reserved0=pullup)


def test_unsigned_system_head_with_burn_address(args, body, golden, logcap):
    path, data = body
    r = record(args, path)
    assert r.GenImgHdBuf(args(imgid=DKB, sysburnaddr=0x80000, ghash=2, agbaud=115200, pullup_qspi=1)) == 0
    assert r.imghd.to_bytes() == golden(DKB, len(data), hashlib.sha256(data).digest(),
                                        burnaddr=0x80000, hashtype=0xDD)
    assert not any("Sign" in t for t in logcap.texts())
    assert r.GenImgHdBuf(args(imgid=DKB, sysburnaddr=0x80000, burnaddr=0)) == 0
    assert r.imghd.imgbody.burnaddr == 0


def test_bootloader_head_with_patch_package(args, body, golden, patch_package):
    path, data = body
    pkg = bytes(range(40))
    patch_package(pkg)
    r = record(args, path, "bootloader")
    assert r.GenImgHdBuf(args(imgid=OBM, oxbpkg=1, sysburnaddr=0x9000)) == 0
    expected = golden(OBM, len(data), hashlib.sha256(data).digest(),
                      area_id=PATCH, area_size=len(pkg), pkg=pkg)
    assert r.imghd.to_bytes() == expected and r.imghd.lenth() == 272 + 40
    # The package goes to bootloader heads only.
    for imgid in (DKB, FLEX):
        r.GenImgHdBuf(args(imgid=imgid, oxbpkg=1))
        assert r.imghd.lenth() == 272


def test_signed_system_head_verifies_and_nonce_is_fresh(args, body, keys, golden, logcap):
    path, data = body
    digest = hashlib.sha256(data).digest()
    r = record(args, path)
    a = sys_keys(args, keys, imgid=DKB, burnaddr=0x4000)
    assert r.GenImgHdBuf(a) == 0
    first = r.imghd.imgbody.ecdsasign
    assert verifies(keys.app.pub, digest, first)
    assert r.imghd.imgbody.pubkey == bytes(64)  # system heads carry no public key
    assert r.imghd.to_bytes() == golden(DKB, len(data), digest, burnaddr=0x4000, sign=first)
    assert logcap.texts(module="Image", level="info") == ["GenImgHdBuf ECC Sign:%s" % Image.trans(first)]
    assert r.GenImgHdBuf(a) == 0
    second = r.imghd.imgbody.ecdsasign
    assert second != first and verifies(keys.app.pub, digest, second)


def test_signed_bootloader_head_uses_bl_key_and_app_public_key(args, body, keys):
    path, data = body
    digest = hashlib.sha256(data).digest()
    r = record(args, path, "bootloader")
    a = args(imgid=OBM, pubkeyfilebl=keys.bl.pub, privkeyfilebl=keys.bl.priv,
             pubkeyfile=keys.app.pub, privkeyfile=keys.app.priv)
    assert r.GenImgHdBuf(a) == 0
    body_rec = r.imghd.imgbody
    assert verifies(keys.bl.pub, digest, body_rec.ecdsasign)
    assert body_rec.pubkey == Kovask.GetPubkey(a, keys.app.pub) and body_rec.pubkey != bytes(64)
    # Union mode: bootloader key from keyfilebl, public key from keyfile.
    u = args(imgid=OBM, use_key_union=1, keyfilebl=keys.bl.union, keyfile=keys.app.union)
    assert r.GenImgHdBuf(u) == 0
    with open(keys.bl.union, "rb") as f:
        vk = ecdsa.SigningKey.from_pem(f.read()).get_verifying_key()
    sign = r.imghd.imgbody.ecdsasign
    assert vk.pubkey.verifies(int.from_bytes(digest, "little"),
                              ecdsa.ecdsa.Signature(int.from_bytes(sign[:32], "little"),
                                                    int.from_bytes(sign[32:], "little")))
    assert r.imghd.imgbody.pubkey == Kovask.GetPubkey(u, keys.app.union)


def test_bootloader_without_its_keys_is_unsigned(args, body, keys, monkeypatch):
    path, data = body
    r = record(args, path, "bootloader")
    assert r.GenImgHdBuf(sys_keys(args, keys, imgid=OBM)) == 0
    assert r.imghd.imgbody.ecdsasign == bytes(64) and r.imghd.imgbody.pubkey == bytes(64)
    # Flex heads are never signed, whatever keys exist.
    a = sys_keys(args, keys, imgid=FLEX, pubkeyfilebl=keys.bl.pub, privkeyfilebl=keys.bl.priv)
    assert r.GenImgHdBuf(a) == 0 and r.imghd.imgbody.ecdsasign == bytes(64)
    # A public key that cannot be read leaves the public key zero.
    monkeypatch.setattr(Kovask, "GetPubkey", lambda args, path: None)
    a = args(imgid=OBM, pubkeyfilebl=keys.bl.pub, privkeyfilebl=keys.bl.priv)
    assert r.GenImgHdBuf(a) == 0
    assert r.imghd.imgbody.ecdsasign != bytes(64) and r.imghd.imgbody.pubkey == bytes(64)


def test_signature_bytes_and_digest_integer(args, tmp_path, keys, monkeypatch):
    path = tmp_path / "b.bin"
    path.write_bytes(b"x")
    seen = []

    class Signer:
        def sign(self, e, k):
            seen.append((e, k))
            return ecdsa.ecdsa.Signature(1, 2 ** 255)

    monkeypatch.setattr(Kovask, "ECCInit", lambda args, kind: 0)
    monkeypatch.setattr(Kovask, "privkey", Signer())
    monkeypatch.setattr(Kovask, "randrange", lambda a, b: 77 if (a, b) == (1, Kovask.n) else None)
    r = record(args, str(path))
    assert r.GenImgHdBuf(sys_keys(args, keys, imgid=DKB)) == 0
    sign = r.imghd.imgbody.ecdsasign
    assert sign == b"\x01" + bytes(31) + bytes(31) + b"\x80"
    digest = hashlib.sha256(b"x").digest()
    assert seen == [(sum(b << (8 * i) for i, b in enumerate(digest)), 77)]


def test_failed_key_load_does_not_sign_with_a_stale_key(args, body, keys, tmp_path, logcap):
    """A key file that exists but cannot be loaded fails the build with
    FileCheckErr; the head stays as it was and the earlier key is gone."""
    path, data = body
    r = record(args, path)
    assert r.GenImgHdBuf(sys_keys(args, keys, imgid=DKB)) == 0  # loads the application key
    assert Kovask.privkey is not None
    good = r.imghd
    bad = tmp_path / "bad_priv.pem"
    bad.write_text("not a key\n")
    logcap.clear()
    a = args(imgid=DKB, pubkeyfile=keys.app.pub, privkeyfile=str(bad))
    assert r.GenImgHdBuf(a) == Sendral.FileCheckErr
    assert r.imghd is good and Kovask.privkey is None
    assert logcap.texts(module="Image", level="error") == [
        "GenImgHdBuf ECCInit appkey failed, ret=0x%x" % Sendral.FileCheckErr]
    assert not any("Sign" in t for t in logcap.texts())
    # Through the generation entries the code comes back and nothing is marked or written.
    a.genhead = 1
    assert r.GenImghd(a) == Sendral.FileCheckErr and r.genimghdflag == 0
    assert r.GenImghdForce(a) == Sendral.FileCheckErr
    assert not os.path.exists(os.path.splitext(path)[0] + "_head.bin")


def test_missing_and_unopenable_body(args, tmp_path, logcap):
    r = record(args, "")
    assert r.GenImgHdBuf(args(imgid=DKB)) == Sendral.FileNotExistErr
    assert r.GenAgImghd(args(imgid=OBM)) == Sendral.FileNotExistErr
    assert logcap.texts(module="Image", level="error") == [
        "genimghd failed, src bin body path:  does not exist"] * 2
    logcap.clear()
    r = record(args, str(tmp_path))
    head = r.imghd
    assert r.GenImgHdBuf(args(imgid=DKB)) == Sendral.FileNotExistErr
    assert r.GenAgImgHdBuf(args(imgid=OBM)) == Sendral.FileNotExistErr
    # A directory exists but is no file: the log names it and says why.
    assert logcap.texts(module="Image", level="error") == [
        "genimghd failed, src bin body path: %s cannot be read: is a directory" % tmp_path] * 2
    assert r.imghd is head


def test_failure_after_open_propagates_and_keeps_head(args, body):
    path, data = body
    r = record(args, path)
    head = r.imghd
    with pytest.raises(AttributeError):
        r.GenImgHdBuf(args(imgid=DKB, drop=("ghash",)))
    with pytest.raises(AttributeError):
        r.GenAgImgHdBuf(args(imgid=OBM, drop=("agbaud",)))
    assert r.imghd is head


@pytest.mark.parametrize("union, fields, expected", [
    (1, dict(keyfilebl="FILE"), 1),
    (1, dict(keyfilebl="DIR", pubkeyfilebl="FILE", privkeyfilebl="FILE"), 0),
    (1, dict(keyfilebl=""), 0),
    (1, dict(keyfilebl=None), 0),       # not set at all: absent as well
    (0, dict(pubkeyfilebl="FILE"), 0),
    (2, dict(pubkeyfilebl="FILE", privkeyfilebl="FILE"), 1),
    (0, dict(pubkeyfilebl="FILE", privkeyfilebl="DIR"), 0),
])
def test_key_presence(args, tmp_path, union, fields, expected):
    f = tmp_path / "k.pem"
    f.write_text("x")
    real = {"FILE": str(f), "DIR": str(tmp_path), "": "", None: None}
    bl = {k: real[v] for k, v in fields.items()}
    sysf = {k.replace("bl", ""): v for k, v in bl.items()}
    r = Image.ImageInfo()
    assert r.IsBlKeyExist(args(use_key_union=union, **bl)) == expected
    assert r.IsSysKeyExist(args(use_key_union=union, **sysf)) == expected


@pytest.mark.parametrize("bodypath, headfile", [
    ("fw/boot.bin", "fw/boot_head.bin"),
    ("fw/boot", "fw/boot_head.bin"),
    ("fw/boot.rev.img", "fw/boot.rev_head.bin"),
    ("fw.old/boot", "fw.old/boot_head.bin"),
    ("fw/.bin", "fw/.bin_head.bin"),
    ("fw/boot.", "fw/boot_head.bin"),
])
def test_head_file_beside_body(args, tmp_path, monkeypatch, bodypath, headfile, logcap):
    monkeypatch.chdir(tmp_path)
    os.makedirs(os.path.dirname(bodypath), exist_ok=True)
    r = record(args, bodypath)
    r.imghd.oxbpkg = b"pkg"
    r.imghd.reservearea.ReservedAreaId, r.imghd.reservearea.ReservedAreaSize = PATCH, 3
    with open(headfile, "wb") as f:
        f.write(b"old content that is longer than nothing" * 10)
    assert r.GenHeadBin(r.imghd) == 0
    assert r.headpath == headfile and r.headcfgsrc == 0
    with open(headfile, "rb") as f:
        assert f.read() == r.imghd.to_bytes() and r.imghd.lenth() == 275
    assert logcap.texts(module="Image", level="info") == [
        "GenHeadBin bodypath %s" % bodypath, "GenHeadBin %s success" % headfile]


def test_head_file_in_missing_directory(args, tmp_path, logcap):
    r = record(args, str(tmp_path / "nodir" / "boot.bin"))
    assert r.GenHeadBin(r.imghd) == Sendral.FileNotExistErr
    assert r.headpath == "" and logcap.texts() == ["GenHeadBin bodypath %s" % r.bodypath]
    assert r.GenHeadBinSkip(r.imghd) == 0 and logcap.texts()[-1] == "GenHeadBin skip"


def head_file(path):
    return os.path.splitext(path)[0] + "_head.bin"


def test_genimghd_reads_configured_head_file(args, body, tmp_path, logcap):
    path, data = body
    src = record(args, path)
    src.GenImgHdBuf(args(imgid=DKB, sysburnaddr=0x7000))
    configured = tmp_path / "cfg_head.bin"
    configured.write_bytes(src.imghd.to_bytes())
    r = record(args, path, headpath=str(configured))
    old = r.imghd
    assert r.GenImghd(args(imgid=DKB, genhead=1)) == 0
    assert r.genimghdflag == 1 and r.imghd is not old
    assert r.imghd.to_bytes() == src.imghd.to_bytes()
    assert logcap.texts(module="Image") == [
        "GenImghd Branch1", "genimghd load buf from head path: %s exist" % configured]
    assert r.LoadImage(args()) == 0


def test_genimghd_configured_head_file_missing_or_unreadable(args, body, tmp_path, logcap):
    path, data = body
    missing = str(tmp_path / "none_head.bin")
    r = record(args, path, headpath=missing)
    head = r.imghd
    assert r.GenImghd(args(imgid=DKB)) == Sendral.FileNotExistErr
    assert logcap.texts(level="error") == ["genimghd failed, head path: %s does not exist" % missing]
    r = record(args, path, headpath=str(tmp_path))  # a directory
    logcap.clear()
    assert r.GenImghd(args(imgid=DKB)) == Sendral.FileNotExistErr
    assert logcap.texts(level="error") == ["genimghd failed, head path: %s cannot be read: is a directory" % tmp_path]
    assert r.genimghdflag == 0
    short = tmp_path / "short_head.bin"
    short.write_bytes(bytes(100))
    r = record(args, path, headpath=str(short))
    head = r.imghd
    with pytest.raises(IndexError):
        r.GenImghd(args(imgid=DKB))
    assert r.imghd is head and r.imghd.to_bytes() == Image.ImageHead().to_bytes()


def test_genimghd_builds_by_genhead(args, body, logcap):
    path, data = body
    r = record(args, path)
    # genhead 0: built every time, never marked, nothing written.
    for _ in range(2):
        assert r.GenImghd(args(imgid=DKB, genhead=0)) == 0
    assert r.genimghdflag == 0 and not os.path.exists(head_file(path))
    assert logcap.texts(level="debug") == ["GenImghd Branch2"] * 2
    # genhead not 0: written beside the body and marked.
    assert r.GenImghd(args(imgid=DKB, genhead=2)) == 0
    assert r.genimghdflag == 1 and r.headpath == head_file(path)
    with open(head_file(path), "rb") as f:
        assert f.read() == r.imghd.to_bytes()
    # No genhead field: marked without writing.
    os.remove(head_file(path))
    q = record(args, path)
    logcap.clear()
    assert q.GenImghd(args(imgid=DKB, drop=())) == 0
    assert q.genimghdflag == 1 and q.headpath == "" and not os.path.exists(head_file(path))
    assert "GenHeadBin skip" in logcap.texts(level="info")


def test_genimghd_branches_on_args_identifier(args, body, tmp_path):
    path, data = body
    # Flex: built and marked, configured head file and genhead ignored.
    r = record(args, path, "flexfile1", headpath=str(tmp_path / "none.bin"))
    assert r.GenImghd(args(imgid=FLEX, genhead=1)) == 0
    assert r.genimghdflag == 1 and r.imghd.imgbody.GetIdentifier() == FLEX
    assert not os.path.exists(head_file(path))
    # The record's own identifier does not count.
    r = record(args, path, "flexfile1")
    assert r.GenImghd(args(imgid=OBM, genhead=1)) == 0
    assert os.path.exists(head_file(path)) and r.imghd.imgbody.GetIdentifier() == OBM
    # A configured head flag with an empty path builds.
    r = record(args, path, "system")
    r.headcfgsrc = 1
    assert r.GenImghd(args(imgid=DKB, genhead=0)) == 0 and r.imghd.imgbody.imagesize == len(data)
    # A failed build is returned and nothing is marked.
    r = record(args, "")
    assert r.GenImghd(args(imgid=FLEX)) == Sendral.FileNotExistErr and r.genimghdflag == 0


def test_genimghd_unwritable_head_file_leaves_flag(args, body, tmp_path):
    path, data = body
    os.mkdir(head_file(path))  # the head file's name is taken by a directory
    r = record(args, path)
    assert r.GenImghd(args(imgid=DKB, genhead=1)) == Sendral.FileNotExistErr
    assert r.genimghdflag == 0 and r.headpath == ""
    assert r.imghd.imgbody.imagesize == len(data)  # the built head stays


def test_genagimghd_never_marks(args, body):
    path, data = body
    r = record(args, path, "agentboot")
    assert r.GenAgImghd(args(imgid=OBM, genhead=1)) == 0
    first = r.imghd
    assert r.GenAgImghd(args(imgid=OBM)) == 0
    assert r.imghd is not first and r.genimghdflag == 0 and not os.path.exists(head_file(path))


def test_genimghdforce_targets(args, body, tmp_path, monkeypatch, logcap):
    path, data = body
    # Flex: skipped, nothing built.
    r = record(args, path, "flexfile2")
    head = r.imghd
    assert r.GenImghdForce(args(imgid=FLEX)) == 0 and r.imghd is head
    assert logcap.texts() == ["genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file"]
    # A relative configured path in an existing directory is written as configured.
    monkeypatch.chdir(tmp_path)
    os.mkdir("out")
    r = record(args, path, headpath="out/h.bin")
    logcap.clear()
    assert r.GenImghdForce(args(imgid=DKB)) == 0
    assert r.headpath == "out/h.bin" and r.genimghdflag == 0
    with open("out/h.bin", "rb") as f:
        assert f.read() == r.imghd.to_bytes()
    assert logcap.texts(level="info")[-1] == "GenImghdForce file out/h.bin success"
    # A directory, or a missing directory: warned, written beside the body.
    for headpath, warn in ((str(tmp_path), "path %s is dir, will be ignored!!!" % tmp_path),
                           ("nodir/h.bin", "%s do not exist , will be ignored!!!" % (tmp_path / "nodir"))):
        r = record(args, path, headpath=headpath)
        logcap.clear()
        assert r.GenImghdForce(args(imgid=OBM)) == 0
        assert logcap.texts(level="warning") == [warn]
        assert r.headpath == head_file(path) and os.path.exists(head_file(path))
        os.remove(head_file(path))
    # No configured path: beside the body.
    r = record(args, path)
    assert r.GenImghdForce(args(imgid=DKB)) == 0 and r.headpath == head_file(path)


def test_genimghdforce_unopenable_configured_file(args, body, tmp_path, logcap):
    path, data = body
    r = record(args, path, headpath=str(tmp_path / ("n" * 300)))  # name too long to open
    assert r.GenImghdForce(args(imgid=DKB)) == Sendral.FileNotExistErr
    assert logcap.texts(level="warning") == [] and not os.path.exists(head_file(path))
