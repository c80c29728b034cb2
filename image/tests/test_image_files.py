"""Image, head and key files as the operating system names them: entries that
are no regular file are refused at once with a reason, and names that are
not UTF-8 reach their files as the same bytes."""

import os

import pytest

import Image
import Kovask
import Sendral
import specialfiles
import testkit
OBM, DKB = 0x4F424D49, 0x444B4249

NOT_UTF8 = b"caf\xe9"  # a Latin-1 folder name: no UTF-8 text


def genimghd_of_body(r, args):
    return r.GenImgHdBuf(args(imgid=DKB))


def ag_head_of_body(r, args):
    return r.GenAgImgHdBuf(args(imgid=OBM))


def load_body(r, args):
    return r.LoadImage(args())


def load_head_file(r, args):
    return r.LoadImageFile(args())


def genimghd_from_head_file(r, args):
    r.headcfgsrc = 1
    return r.GenImghd(args(imgid=DKB))


# operation, the file it reads ("body" or "head"), the log line that names
# the file when it cannot be read.
OPERATIONS = [
    (genimghd_of_body, "body", "genimghd failed, src bin body path: %s cannot be read: %s"),
    (ag_head_of_body, "body", "genimghd failed, src bin body path: %s cannot be read: %s"),
    (load_body, "body", "LoadImage failed, src bin body path: %s cannot be read: %s"),
    (load_head_file, "head", "LoadImageFile failed, head path: %s cannot be read: %s"),
    (genimghd_from_head_file, "head", "genimghd failed, head path: %s cannot be read: %s"),
]


@pytest.mark.parametrize("kind", list(specialfiles.REASONS))
@pytest.mark.parametrize("operation, reads, line", OPERATIONS, ids=[op[0].__name__ for op in OPERATIONS])
def test_image_or_head_that_is_no_regular_file(args, body, tmp_path, logcap, kind, operation, reads, line):
    """A FIFO, /dev/zero, a socket or a directory in place of an image body
    or a head file: the operation ends at once with FileNotExistErr, the
    result of a file that cannot be read, and one error line names the file
    and says why. Nothing is read from it (a FIFO would hold the line's
    burn in its open for good)."""
    path, data = body
    r = Image.ImageInfo()
    r.InitInfo(args(bodypath=path), "system")
    assert r.GenImgHdBuf(args(imgid=DKB)) == 0 and r.GenHeadBin(r.imghd) == 0
    r.imghd = Image.ImageHead()
    special = str(tmp_path / ("special-" + reads))
    remove = specialfiles.make(kind, special)
    if reads == "body":
        r.bodypath = special
    else:
        r.headpath = special
    logcap.clear()
    call = specialfiles.Bounded(operation, r, args)
    try:
        assert specialfiles.settle(call, 5, fifo=special if kind == "fifo" else None), "waited on %s" % special
    finally:
        remove()
    assert call.outcome() == Sendral.FileNotExistErr
    assert logcap.texts(level="error") == [line % (special, specialfiles.REASONS[kind])]
    assert r.loadimgflag == 0 and r.genimghdflag == 0


def test_names_that_are_not_utf8(args, keys, tmp_path, logcap):
    """A body, its head file and the key files in a folder whose name is not
    UTF-8, given as the interpreter gives such a name (os.fsdecode), as
    bytes or as a path object: the head is made and signed, written beside
    the body at the same bytes, read back and verified; the record gives
    the names back as os.fsdecode gives them."""
    folder = os.path.join(os.fsencode(tmp_path), NOT_UTF8)
    os.mkdir(folder)
    data = bytes(range(256)) * 3
    with open(os.path.join(folder, b"app.bin"), "wb") as f:
        f.write(data)
    key_dir = os.path.join(folder, b"keys")
    os.mkdir(key_dir)
    priv, pub = (os.fsdecode(os.path.join(key_dir, n)) for n in (b"priv.pem", b"pub.pem"))
    assert Kovask.GenKeyPair(priv, pub) == 0
    body_text = os.fsdecode(os.path.join(folder, b"app.bin"))
    head_bytes = os.path.join(folder, b"app_head.bin")
    for given in (body_text, os.fsencode(body_text), tmp_path / os.fsdecode(NOT_UTF8) / "app.bin"):
        logcap.clear()
        r = Image.ImageInfo()
        if isinstance(given, os.PathLike):  # the record's field takes any path (InitInfo strips texts)
            r.InitInfo(args(), "system")
            r.bodypath = given
        else:
            r.InitInfo(args(bodypath=given), "system")
        assert r.bodypath == body_text
        a = args(imgid=DKB, privkeyfile=priv, pubkeyfile=pub)
        assert r.IsSysKeyExist(a) == 1
        assert r.GenImgHdBuf(a) == 0 and r.imghd.imgbody.ecdsasign != bytes(64)
        assert r.GetTotalSize() == 272 + len(data)
        os.remove(head_bytes) if os.path.exists(head_bytes) else None
        assert r.GenHeadBin(r.imghd) == 0
        with open(head_bytes, "rb") as f:
            assert f.read() == r.imghd.to_bytes()
        assert r.headpath == os.fsdecode(head_bytes)
        assert "GenHeadBin %s success" % testkit.shown(head_bytes) in logcap.texts(level="info")
        assert r.LoadImageFile(args()) == 0 and r.data == r.imghd.to_bytes() + data
        assert r.LoadImage(args()) == 0 and r.loadimgflag == 1
        assert r.ReCfgBodyPath(os.fsencode(body_text)) == 0 and r.bodypath == body_text
    assert Image.GetImgName(body_text) == os.fsdecode(os.path.join(folder, b"app.img"))
    assert Image.GetImgPath(os.fsencode(body_text)) == body_text
    # A missing file of such a name is named in the log as the host names it.
    r.bodypath = os.fsdecode(os.path.join(folder, b"gone.bin"))
    logcap.clear()
    assert r.LoadImage(args()) == Sendral.FileNotExistErr
    assert logcap.texts(level="error") == ["LoadImage failed, src bin body path: %s does not exist" % testkit.shown(r.bodypath)]
