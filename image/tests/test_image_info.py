"""Image information records: fields, identifiers, download state, loading
and verification of head and body."""

import hashlib
import os
import struct

import pytest

import Image
import Sendral
import testkit


def test_new_record_defaults():
    r = Image.ImageInfo()
    assert (r.imgtype, r.imgid, r.burnaddr, r.size, r.totalsize, r.processize) == ("Normal", 0, 0, 0, 0, 0)
    assert (r.bodypath, r.headpath, r.headcfgsrc) == ("", "", 0)
    assert (r.genimghdflag, r.loadimgflag, r.dldstate, r.dlderrval) == (0, 0, 0, 0)
    assert not hasattr(r, "data")
    assert r.imghd.lenth() == 272
    for name in ("dldidle", "dldstart", "dldsuccess", "dldfail", "dldskip"):
        assert getattr(r, name) == getattr(Image.ImageInfo, name) == getattr(Sendral, "g" + name)


def test_init_info_strips_paths_and_sets_identifier(args):
    r = Image.ImageInfo()
    r.InitInfo(args(headpath=" C:\\fw\\bl_head.bin ", bodypath="\tbody.bin\n"), "bootloader")
    assert (r.imgtype, r.headpath, r.bodypath, r.headcfgsrc, r.imgid) == (
        "bootloader", "C:\\fw\\bl_head.bin", "body.bin", 1, Image.OBMIDENTIFIER)
    r.InitInfo(args(headpath="   ", bodypath="b"), "system")
    assert (r.headpath, r.headcfgsrc, r.imgid) == ("", 0, Image.DKBIDENTIFIER)
    r.InitInfo(args(), "flexfile3")
    assert r.imgid == Image.FLEXIDENTIFIER
    r.imgid = Image.DKBIDENTIFIER
    r.InitInfo(args(), "whatever")
    assert r.imgid == Image.DKBIDENTIFIER
    with pytest.raises(AttributeError):
        r.InitInfo(args(drop=("bodypath",)), "system")


@pytest.mark.parametrize("imgtype, expected", [
    ("agentboot", 0x4F424D49), ("bootloader", 0x4F424D49), ("system", 0x444B4249),
    ("flexfile0", 0x464C5849), ("flexfile12", 0x464C5849),
    ("flexfile", 0), ("Normal", 0), ("FlexFile1", 0), ("System", 0),
])
def test_update_id(imgtype, expected):
    r = Image.ImageInfo()
    r.UpdateID(imgtype)
    assert r.imgid == expected


def test_own_download_state_and_reset():
    r = Image.ImageInfo()
    r.SetDLDFail(Sendral.FileNotExistErr)
    r.SetDLDSkip()
    assert (r.dldstate, r.dlderrval) == (Sendral.gdldskip, Sendral.FileNotExistErr)
    r.SetDLDIdle()
    assert (r.dldstate, r.dlderrval) == (Sendral.gdldidle, 0)
    r.SetDLDState(Sendral.gdldstart)
    assert r.dldstate == Sendral.gdldstart
    r.SetDLDSuccess()
    assert r.dldstate == Sendral.gdldsuccess
    assert r.getint32(bytes([1, 2, 3, 4, 5])) == 0x04030201
    with pytest.raises(IndexError):
        r.getint32(b"\x01")


def made_record(args, body_path):
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=body_path), "system")
    assert r.GenImgHdBuf(args(imgid=Image.DKBIDENTIFIER)) == 0
    return r


def test_load_image_gives_head_then_body_and_verifies(args, body):
    path, data = body
    r = made_record(args, path)
    assert r.LoadImage(args()) == 0
    assert r.data == r.imghd.to_bytes() + data
    assert r.size == r.totalsize == 272 + len(data) and r.loadimgflag == 1
    assert r.VerifyImage() == 0
    assert r.GetTotalSize() == 272 + len(data)
    r.ResetDLD()
    assert r.size == 0 and r.loadimgflag == 1 and len(r.data) == 272 + len(data)


def test_changed_body_fails_verification(args, body, logcap):
    path, data = body
    r = made_record(args, path)
    with open(path, "r+b") as f:
        f.write(b"\xff")
    assert r.LoadImage(args()) == Sendral.InvalidBodyKeyHashError
    assert r.loadimgflag == 0 and r.size == 272 + len(data)
    digest = hashlib.sha256(b"\xff" + data[1:]).digest()
    assert logcap.texts(module="Image", level="error") == [
        "VerifyImage failed, imghd.imgbody.hashv: %s != hash %s"
        % (Image.trans(hashlib.sha256(data).digest()), Image.trans(digest)),
        "VerifyImage failed, hash value  in %s used to verify does not match" % "",
    ]


def test_default_head_never_verifies(args, body):
    path, data = body
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path), "system")
    assert r.LoadImage(args()) == Sendral.InvalidBodyKeyHashError
    assert r.size == 272 + len(data) and r.loadimgflag == 0


def test_package_sits_between_head_and_body(args, body, patch_package):
    path, data = body
    patch_package(b"P" * 9)
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path), "bootloader")
    assert r.GenImgHdBuf(args(imgid=Image.OBMIDENTIFIER, oxbpkg=1)) == 0
    assert r.LoadImage(args()) == 0
    assert r.data[272:281] == b"P" * 9 and r.data[281:] == data and r.size == 281 + len(data)


def test_missing_and_unopenable_files(args, tmp_path, logcap):
    r = Image.ImageInfo()
    r.bodypath = str(tmp_path / "none.bin")
    assert r.LoadImage(args()) == Sendral.FileNotExistErr
    assert not hasattr(r, "data")
    assert r.GetTotalSize() == 0
    assert logcap.texts(module="Image", level="error") == [
        "LoadImage failed, src bin body path: %s does not exist" % r.bodypath,
        "GetImageSize failed, src bin body path: %s does not exist" % r.bodypath,
    ]
    logcap.clear()
    r.bodypath = str(tmp_path)  # a directory exists but does not open
    assert r.LoadImage(args()) == Sendral.FileNotExistErr
    assert r.data == r.imghd.to_bytes() and r.size == 0
    assert logcap.texts(module="Image", level="error") == [
        "LoadImage failed, src bin body path: %s cannot be read: is a directory" % tmp_path]
    assert r.GetTotalSize() == 272 + os.stat(str(tmp_path)).st_size
    with pytest.raises(AttributeError):
        Image.ImageInfo().VerifyImage()


def test_empty_body_loads_as_head_alone(args, tmp_path):
    path = tmp_path / "empty.bin"
    path.write_bytes(b"")
    r = made_record(args, str(path))
    assert r.LoadImage(args()) == 0
    assert r.data == r.imghd.to_bytes() and r.size == 272


def test_load_image_file_parses_head_from_file(args, body, tmp_path, logcap):
    path, data = body
    src = made_record(args, path)
    assert src.GenHeadBin(src.imghd) == 0
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path, headpath=src.headpath), "system")
    assert r.LoadImageFile(args()) == 0
    assert r.imghd.to_bytes() == src.imghd.to_bytes()
    assert r.size == 272 + len(data) and r.loadimgflag == 0
    r.headpath = str(tmp_path / "nohead.bin")
    assert r.LoadImageFile(args()) == Sendral.FileNotExistErr
    assert logcap.texts(level="error")[-1] == "LoadImageFile failed, head path: %s does not exist" % r.headpath


def test_load_image_file_parses_head_from_front_of_loaded_data(args, body, tmp_path):
    """The head comes from the front of head file + body, so a head file
    shorter than a head takes the rest of its fields from the body."""
    path, data = body
    src = made_record(args, path)
    cut = src.imghd.to_bytes()[:200]
    short = tmp_path / "short_head.bin"
    short.write_bytes(cut)
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path, headpath=str(short)), "system")
    assert r.LoadImageFile(args()) == Sendral.InvalidBodyKeyHashError
    assert r.data == cut + data and r.size == r.totalsize == 200 + len(data)
    assert r.imghd.to_bytes()[:268] == (cut + data)[:268]
    assert r.imghd.imgbody.hashv == src.imghd.imgbody.hashv


def test_recfg_body_path(args, body, tmp_path, logcap):
    path, data = body
    r = made_record(args, path)
    r.LoadImage(args())
    missing = str(tmp_path / "gone.bin")
    assert r.ReCfgBodyPath(missing) == Sendral.FileNotExistErr and r.bodypath == path
    assert logcap.texts(level="error") == ["ReConfigBodyPapth failed,  body path: %s does not exist" % missing]
    other = tmp_path / "other.bin"
    other.write_bytes(b"abc")
    assert r.ReCfgBodyPath(str(other)) == 0 and r.bodypath == str(other)
    assert r.GetTotalSize() == 272 + 3 and r.size == 272 + len(data)


def test_head_and_data_are_replaced_whole(args, body):
    path, data = body
    r = made_record(args, path)
    old_head = r.imghd
    old_bytes = old_head.to_bytes()
    r.LoadImage(args())
    old_data = r.data
    r.LoadImghd()
    assert r.imghd is not old_head and old_head.to_bytes() == old_bytes
    assert r.GenImgHdBuf(args(imgid=Image.DKBIDENTIFIER, burnaddr=0x2000)) == 0
    assert old_head.to_bytes() == old_bytes and r.imghd.imgbody.burnaddr == 0x2000
    r.loadimgflag = 0
    r.LoadImage(args())
    assert old_data == old_bytes + data and r.data is not old_data


def test_file_names_with_nul_are_refused(args, body, tmp_path, logcap):
    """The part before the NUL names another file: it is neither read nor
    written. A key file so named counts for the key presence test, so that
    the signing refuses it (it does not leave the head unsigned)."""
    path, data = body
    good = made_record(args, path)
    nul_body = path + "\0zzz"
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=nul_body), "system")
    assert r.GenImgHdBuf(args(imgid=Image.DKBIDENTIFIER)) == Sendral.FileNotExistErr
    r.imghd = good.imghd
    assert r.LoadImage(args()) == Sendral.FileNotExistErr and not hasattr(r, "data")
    assert r.GetTotalSize() == 0
    assert r.ReCfgBodyPath(nul_body) == Sendral.FileNotExistErr
    assert r.IsSysKeyExist(args(use_key_union=1, keyfile=path + "\0.pem")) == 1
    assert "LoadImage failed, src bin body path: %s\\x00zzz does not exist: its name holds a NUL byte" % path in (
        logcap.texts(level="error"))

    assert good.GenHeadBin(good.imghd) == 0
    head = good.headpath
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path, headpath=head + "\0x"), "system")
    assert r.LoadImageFile(args()) == Sendral.FileNotExistErr
    assert r.GenImghd(args(imgid=Image.DKBIDENTIFIER)) == Sendral.FileNotExistErr
    target = tmp_path / "forced.bin"
    r.headpath = str(target) + "\0x"
    assert r.GenImghdForce(args(imgid=Image.DKBIDENTIFIER)) == Sendral.FileNotExistErr
    assert not target.exists()
    assert testkit.raw_nul(logcap.texts()) == []


def test_body_that_no_longer_loads_unmarks_the_record(args, body):
    path, data = body
    r = made_record(args, path)
    assert r.LoadImage(args()) == 0 and r.loadimgflag == 1
    os.remove(path)
    os.mkdir(path)  # exists, does not open
    assert r.LoadImage(args()) == Sendral.FileNotExistErr
    assert r.data == r.imghd.to_bytes() and r.size == 272 + len(data)
    assert r.loadimgflag == 0
