"""Image heads and image files that are random, cut short or damaged: a head
parses from any bytes long enough for its fixed fields and fails with
IndexError on anything shorter, leaving the record's head as it was; loading
and verification end in a result code, never reading past the bytes given."""

import hashlib
import struct

import pytest
from hypothesis import given, settings, strategies as st

import Image
import Sendral
from testkit import damaged

OBM, DKB, FLEX, PATCH = Image.OBMIDENTIFIER, Image.DKBIDENTIFIER, Image.FLEXIDENTIFIER, Image.PATCHAREAID
U32 = st.integers(0, 0xFFFFFFFF)


@st.composite
def made_heads(draw):
    """The bytes of a head made with Image, with any field values and
    sometimes a patch package."""
    head = Image.ImageHead()
    body = head.imgbody
    body.SetIdentifier(draw(st.sampled_from([OBM, DKB, FLEX, draw(U32)])))
    body.SetBurnAddr(draw(U32))
    body.imagesize = draw(U32)
    body.SetHashValue(draw(st.binary(min_size=32, max_size=32)))
    body.SetSign(draw(st.binary(min_size=64, max_size=64)))
    body.SetPubkey(draw(st.binary(min_size=64, max_size=64)))
    head.SetBaud(draw(st.integers(0, 3200000)))
    head.reserved0.set_pullup_qspi(draw(st.integers(0, 1)))
    package = draw(st.binary(max_size=40))
    if package:
        head.oxbpkg = package
        head.reservearea.ReservedAreaId, head.reservearea.ReservedAreaSize = PATCH, len(package)
    head.UpdateHashIH(draw(st.integers(0, 2)))
    return head.to_bytes()


def announcing(heads):
    """Head bytes whose reserved area announces a patch package of any size,
    whatever follows them."""
    sizes = st.integers(0, 64) | U32
    return st.tuples(heads, sizes).map(lambda t: t[0][:256] + struct.pack("<II", PATCH, t[1]) + t[0][264:])


def parsed(raw):
    """What a head parsed from `raw` (268 bytes or more) writes back: the
    bytes as they came, but for the reserved bytes of the body record (a
    fresh head keeps its zeros), the high half of the reserved area's last
    word (not read) and anything after the head and its announced package."""
    area_id, area_size = struct.unpack_from("<II", raw, 256)
    announced = area_size != 0 and area_id == PATCH
    return raw[:80] + bytes(16) + raw[96:268] + bytes(4) + (raw[272:272 + area_size] if announced else b"")


def verdict(data, head):
    body = data[head.lenth():]
    return 0 if hashlib.sha256(body).digest() == head.imgbody.hashv else Sendral.InvalidBodyKeyHashError


@settings(max_examples=300)
@given(st.one_of(made_heads(), damaged(made_heads(), max_extra=40), announcing(made_heads()),
                 st.binary(max_size=400)))
def test_any_bytes_as_a_head(raw):
    head = Image.ImageHead()
    record = Image.ImageInfo()
    before = record.imghd
    record.data = raw
    if len(raw) < 268:
        with pytest.raises(IndexError):
            head.from_bytes(raw)
        with pytest.raises(IndexError):
            record.LoadImghd()
        assert record.imghd is before
    else:
        head.from_bytes(raw)
        assert head.to_bytes() == parsed(raw) and head.lenth() == len(parsed(raw))
        record.LoadImghd()
        assert record.imghd.to_bytes() == parsed(raw)
    assert record.VerifyImage() == verdict(raw, record.imghd)


@settings(max_examples=150)
@given(body=st.binary(max_size=600), package=st.binary(max_size=24), data=st.data())
def test_head_and_body_files(args, tmp_path, patch_package, body, package, data):
    """A head made for a body; then the head file and the body file as a
    broken copy or a bad disk could leave them."""
    body_path, head_path = tmp_path / "app.bin", tmp_path / "app_head.bin"
    body_path.write_bytes(body)
    patch_package(package)
    maker = Image.ImageInfo()
    maker.InitInfo(args(bodypath=str(body_path)), "bootloader")
    assert maker.GenImgHdBuf(args(imgid=OBM, oxbpkg=1)) == 0
    good_head = maker.imghd.to_bytes()
    head_file = data.draw(st.one_of(st.just(good_head), damaged(st.just(good_head), max_extra=40),
                                    announcing(st.just(good_head)), st.binary(max_size=300)), "head file")
    body_file = data.draw(st.one_of(st.just(body), damaged(st.just(body))), "body file")
    head_path.write_bytes(head_file)
    body_path.write_bytes(body_file)
    loaded = head_file + body_file

    # Head file and body loaded together, the head parsed from their front.
    record = Image.ImageInfo()
    record.InitInfo(args(bodypath=str(body_path), headpath=str(head_path)), "bootloader")
    if len(loaded) < 268:
        with pytest.raises(IndexError):
            record.LoadImageFile(args())
    else:
        assert record.LoadImageFile(args()) == verdict(loaded, record.imghd)
        assert record.imghd.to_bytes() == parsed(loaded)
        assert record.data == loaded and record.size == record.totalsize == len(loaded)
        assert record.loadimgflag == 0

    # The head file as the configured head, then the body loaded behind it.
    record = Image.ImageInfo()
    record.InitInfo(args(bodypath=str(body_path), headpath=str(head_path)), "bootloader")
    before = record.imghd
    if len(head_file) < 268:
        with pytest.raises(IndexError):
            record.GenImghd(args(imgid=OBM))
        assert record.imghd is before and record.genimghdflag == 0
    else:
        assert record.GenImghd(args(imgid=OBM)) == 0
        assert record.imghd.to_bytes() == parsed(head_file) and record.genimghdflag == 1
    ret = record.LoadImage(args())
    assert ret == verdict(record.data, record.imghd)
    assert record.data == record.imghd.to_bytes() + body_file
    assert record.size == record.imghd.lenth() + len(body_file) and record.loadimgflag == (ret == 0)
    if head_file == good_head and body_file == body:
        assert ret == 0
