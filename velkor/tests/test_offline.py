"""The offline commands writing real files: key pairs that sign and verify,
the key source file, image heads of the configured images and efuse files
in the layout Calvex reads."""

import hashlib
import os
import re
import stat
import struct
import types

import ecdsa
import pytest

import Calvex
import Drevin
import Image
import Sendral
import Velkor


def signs_and_verifies(private_pem, public_pem):
    sk = ecdsa.SigningKey.from_pem(private_pem)
    vk = ecdsa.VerifyingKey.from_pem(public_pem)
    sig = sk.sign(b"image head", hashfunc=hashlib.sha256)
    return sk.curve == ecdsa.NIST256p and vk.verify(sig, b"image head", hashfunc=hashlib.sha256)


def owner_only(path):
    return stat.S_IMODE(os.stat(path).st_mode) & 0o077 == 0


def test_genkey_pair_and_union(tmp_path):
    priv, pub, union = (tmp_path / n for n in ("priv.pem", "pub.pem", "union.pem"))
    args = types.SimpleNamespace(use_key_union=0, gprivkeyfile=str(priv), gpubkeyfile=str(pub), gkeyfile=str(union))
    assert Velkor.genkey(args) is None
    assert signs_and_verifies(priv.read_bytes(), pub.read_bytes()) and owner_only(priv)
    assert not union.exists()

    args.use_key_union, args.gprivkeyfile, args.gpubkeyfile = 1, None, None
    assert Velkor.genkey(args) is None
    key = union.read_bytes()
    public = ecdsa.SigningKey.from_pem(key).get_verifying_key().to_pem()
    assert signs_and_verifies(key, public) and owner_only(union)
    # A second generation on the same name is refused: the key stays.
    with pytest.raises(FileExistsError, match=re.escape(str(union))):
        Velkor.genkey(args)
    assert union.read_bytes() == key


def test_genkey_on_a_file_it_cannot_write(tmp_path):
    args = types.SimpleNamespace(use_key_union=1, gkeyfile=str(tmp_path / "no" / "dir" / "k.pem"))
    with pytest.raises(OSError):
        Velkor.genkey(args)
    del args.gkeyfile
    with pytest.raises(AttributeError):
        Velkor.genkey(args)


def test_genkeycsrc_writes_the_public_key_bytes(tmp_path):
    priv, pub, src = tmp_path / "priv.pem", tmp_path / "pub.pem", tmp_path / "key.c"
    assert Velkor.genkey(types.SimpleNamespace(use_key_union=0, gprivkeyfile=str(priv), gpubkeyfile=str(pub))) is None
    assert Velkor.genkeycsrc(types.SimpleNamespace(input=str(pub), output=str(src))) == 0
    text = src.read_text()
    point = ecdsa.VerifyingKey.from_pem(pub.read_bytes()).pubkey.point
    want = point.x().to_bytes(32, "little") + point.y().to_bytes(32, "little")
    assert bytes(int(h, 16) for h in re.findall(r"0x([0-9a-f]{2})\b", text)) == want
    assert "PRIVATE" not in text
    missing = types.SimpleNamespace(input=str(tmp_path / "none.pem"), output=str(src))
    assert Velkor.genkeycsrc(missing) == Sendral.FileNotExistErr
    with pytest.raises(OSError):
        Velkor.genkeycsrc(types.SimpleNamespace(input=str(pub), output=str(tmp_path / "no" / "key.c")))


@pytest.fixture
def loaded(line_setup, standin_pl):
    setup = line_setup(flex=(0,))
    setup.load()
    return setup


@pytest.mark.parametrize("imgtype,imgid", [("system", Image.DKBIDENTIFIER), ("bootloader", Image.OBMIDENTIFIER)])
def test_genimghd_writes_the_head_beside_the_body(loaded, standin_pl, imgtype, imgid):
    args = Velkor.GetCopyFromPLArgs()
    args.imgtype = imgtype
    assert Velkor.genimghd(args) == 0
    assert args.imgid == imgid
    head = (loaded.dir / (imgtype + "_head.bin")).read_bytes()
    ident, _, _, size = struct.unpack_from("<IIII", head, 64)
    assert (len(head), ident, size) == (272, imgid, len(loaded.bodies[imgtype]))
    assert head[96:128] == hashlib.sha256(loaded.bodies[imgtype]).digest()
    assert Velkor.GetGLImgInfoByType(imgtype).headpath == str(loaded.dir / (imgtype + "_head.bin"))
    # Made under the image lock, as the lines make heads.
    assert [n for n, _ in standin_pl.calls[-2:]] == ["ImageLock", "ImageUnLock"]


def test_genimghd_flex_and_unknown_types(loaded, standin_pl, logcap):
    args = Velkor.GetCopyFromPLArgs()
    args.imgtype = "flexfile0"
    assert Velkor.genimghd(args) == 0 and args.imgid == Image.FLEXIDENTIFIER
    assert not (loaded.dir / "flexfile0_head.bin").exists()
    args.imgtype = "Normal0"
    before = len(standin_pl.calls)
    assert Velkor.genimghd(args) == Sendral.UnknownImageError
    assert logcap.texts("ZovuzOvo", "error") == ["genimghd: GetGLImgInfoByType fail, args.imgtype=Normal0"]
    assert "genimghd Normal0" in logcap.texts("ZovuzOvo", "debug") and len(standin_pl.calls) == before


def test_genimghd_gives_the_image_lock_back_on_failure(loaded, standin_pl, monkeypatch):
    args = Velkor.GetCopyFromPLArgs()
    args.imgtype = "system"
    del args.sysburnaddr
    with pytest.raises(AttributeError):
        Velkor.genimghd(args)
    assert [n for n, _ in standin_pl.calls[-2:]] == ["ImageLock", "ImageUnLock"]


@pytest.fixture
def efuse_files(tmp_path):
    xsd = tmp_path / "efuse.xsd"
    xsd.write_text(Drevin.SCHEMA)

    def make(xml):
        (tmp_path / "efuse.xml").write_text(xml)
        return types.SimpleNamespace(xsdfile=str(xsd), xmlfile=str(tmp_path / "efuse.xml"),
                                     outfile=str(tmp_path / "efuse.bin"))

    return make


def test_efusegen_writes_what_calvex_reads(efuse_files, logcap):
    args = efuse_files('<efuse><word index="0">0x1</word><word index="7">0x80000000</word></efuse>')
    assert Velkor.efusegen(args) == 0
    cell = Calvex.QRVEFuseRWCell(types.SimpleNamespace(ModName="Thread0"))
    with open(args.outfile, "rb") as f:
        cell.from_bytes(f.read())
    assert cell.Words == [1, 0, 0, 0, 0, 0, 0, 0x80000000]

    os.remove(args.outfile)
    args = efuse_files('<efuse><word index="9">0x1</word></efuse>')
    assert Velkor.efusegen(args) == Sendral.FileCheckErr
    assert not os.path.exists(args.outfile)
    [line] = logcap.texts("EFuseGen", "error")
    assert "maxInclusive" in line


def test_cfgtoxml_returns_the_tools_result(efuse_files, tmp_path):
    priv, pub = tmp_path / "bl_priv.pem", tmp_path / "bl_pub.pem"
    assert Velkor.genkey(types.SimpleNamespace(use_key_union=0, gprivkeyfile=str(priv), gpubkeyfile=str(pub))) is None
    args = efuse_files("")
    args.use_key_union, args.pubkeyfilebl = 0, str(pub)
    assert Velkor.cfgtoxml(args) == 0
    assert Velkor.efusegen(args) == 0
    with open(args.outfile, "rb") as f:
        assert len(f.read()) == Calvex.EFuseReadRspCellLen
    args.pubkeyfilebl = str(tmp_path / "missing.pem")
    assert Velkor.cfgtoxml(args) == Sendral.FileNotExistErr
