"""Head sub-records and the image head: layout, parsing, short input,
values that do not fit, baud control, patch package and head hash."""

import hashlib
import io
import struct
import contextlib

import pytest

import Image
import Oxbane

NEW_HEAD = (bytes.fromhex("01000010 484d4954 07051820 00000000 01000000 ee000000")
            + bytes(40) + bytes.fromhex("494d424f 00000000 00000104") + bytes(196))


def test_fresh_records_serialise_to_their_defaults():
    assert Image.CtlInfo().to_bytes() == bytes.fromhex("ee000000")
    assert Image.ReservedArea().to_bytes() == bytes(16)
    assert Image.VersionInfo().to_bytes() == bytes.fromhex("01000010484d49540705182000000000")
    body = Image.ImagebodyInfo()
    assert body.to_bytes() == bytes.fromhex("494d424f000000000000010400000000") + bytes(176)
    assert (body.lenth(), Image.VersionInfo().lenth(), Image.ReservedArea().lenth()) == (192, 16, 16)
    assert Image.ImageHeadReserve0().to_bytes() == bytes(4)
    assert len(NEW_HEAD) == 272
    head = Image.ImageHead()
    assert head.to_bytes() == NEW_HEAD and head.lenth() == 272 and head.oxbpkg is None


@pytest.mark.parametrize("val, bit", [(1, 1), (2, 0), (3, 1), (0, 0)])
def test_pullup_flag_takes_bit_zero_only(val, bit):
    r = Image.ImageHeadReserve0()
    r.set_pullup_qspi(val)
    assert r.to_bytes() == bytes([bit, 0, 0, 0]) and r.byte0 == bit


@pytest.mark.parametrize("raw, bit, bits7_1, parts", [
    (bytes.fromhex("78563412"), 0, 0x3C, (0x56, 0x34, 0x12)),
    (bytes.fromhex("ffffffff"), 1, 0x7F, (0xFF, 0xFF, 0xFF)),
])
def test_reserved_word_parses_and_writes_back(raw, bit, bits7_1, parts):
    r = Image.ImageHeadReserve0()
    r.from_bytes(raw)
    assert (r.byte0_bit0_pullup_qspi, r.byte0_bit7_2, (r.byte1, r.byte2, r.byte3)) == (bit, bits7_1, parts)
    assert r.byte0 == 0  # derived again only by to_bytes
    assert r.to_bytes() == raw and r.reserved0 == int.from_bytes(raw, "little")


def test_reserved_word_parts_carry_and_overflow():
    r = Image.ImageHeadReserve0()
    r.byte1 = 0x1FF  # added, not masked: carries into byte 2
    assert r.to_bytes() == bytes.fromhex("00ff0100")
    r.byte3 = 0x100
    with pytest.raises(OverflowError):
        r.to_bytes()
    assert r.byte0 == 0 and r.reserved0 == 0x1FF00 + (0x100 << 24)  # stored before the failure
    with pytest.raises(IndexError):
        r.from_bytes(b"\x01\x02\x03")
    assert r.byte3 == 0x100  # unchanged


# The reserved word is summed in 64 bits, each part shifted into place (the
# bits 7..1 by 1, byte1 by 8, byte2 by 16, byte3 by 24) and added: a shifted
# part or a sum that leaves the 64-bit range fails with OverflowError, even
# where later parts would bring the word back into its 32 bits. Each bound
# of that check has a row exactly on it, which must go through, and one
# just past it.
@pytest.mark.parametrize("parts, word", [
    # a shifted part at the top: (2**62 - 1) << 1 == 2**63 - 2
    (dict(byte0_bit7_2=2**62 - 1, byte1=-(2**55 - 1)), "fe000000"),
    (dict(byte0_bit7_2=2**62), OverflowError),
    # a shifted part at the bottom: -2**55 << 8 == -2**63
    (dict(byte0_bit7_2=1, byte1=-2**55, byte2=2**47 - 2, byte3=1), "0200fe00"),
    (dict(byte0_bit7_2=-2**62 - 1), OverflowError),
    # a sum at the top: 2**63 - 257 + 256 == 2**63 - 1
    (dict(byte0_bit0_pullup_qspi=1, byte0_bit7_2=2**62 - 129, byte1=1, byte2=-(2**47 - 1)), "ffff0000"),
    (dict(byte0_bit7_2=2**62 - 128, byte1=1), OverflowError),
    # a sum at the bottom: -256 + (-(2**63) + 256) == -2**63
    (dict(byte0_bit7_2=-128, byte1=-(2**55 - 1), byte2=2**47 - 2, byte3=1), "0000fe00"),
    (dict(byte0_bit0_pullup_qspi=1, byte0_bit7_2=-129, byte1=-(2**55 - 1)), OverflowError),
], ids=["part at top", "part past top", "part at bottom", "part past bottom",
        "sum at top", "sum past top", "sum at bottom", "sum past bottom"])
def test_reserved_word_sums_at_the_64_bit_bounds(parts, word):
    r = Image.ImageHeadReserve0()
    for field, value in parts.items():
        setattr(r, field, value)
    if word is OverflowError:
        with pytest.raises(OverflowError):
            r.to_bytes()
    else:
        assert r.to_bytes() == bytes.fromhex(word)


def test_control_record_parse_and_short_input():
    c = Image.CtlInfo()
    c.from_bytes(bytes.fromhex("ee004081"))
    assert (c.hashtype, c.loadtype, c.baudratectrl) == (0xEE, 0, 0x8140)
    with pytest.raises(IndexError):
        c.from_bytes(b"\xaa\x05\x01")
    assert (c.hashtype, c.loadtype, c.baudratectrl) == (0xAA, 5, 0x8140)


def test_reserved_area_reads_low_half_of_reserved_and_ignores_tail():
    a = Image.ReservedArea()
    a.from_bytes(struct.pack("<II", 7, 9) + bytes.fromhex("01020304"))  # 12 bytes suffice
    assert (a.ReservedAreaId, a.ReservedAreaSize, a.Reserved0_1) == (7, 9, 0x04030201)
    a.from_bytes(struct.pack("<IIQ", 1, 2, 0xAABBCCDD11223344) + b"extra")
    assert a.Reserved0_1 == 0x11223344
    assert a.to_bytes() == struct.pack("<IIQ", 1, 2, 0x11223344)
    v = Image.VersionInfo()
    v.from_bytes(struct.pack("<IIII", 1, 2, 3, 4) + b"ignored")
    assert v.to_bytes() == struct.pack("<IIII", 1, 2, 3, 4)


def test_body_record_round_trip_keeps_its_reserved_bytes():
    src = Image.ImagebodyInfo()
    src.imageid, src.burnaddr, src.loadaddr, src.imagesize = 1, 2, 3, 4
    src.reserve0_3 = b"R" * 16
    src.SetHashValue(b"H" * 32)
    src.SetSign(b"S" * 64)
    src.SetPubkey(b"P" * 64)
    dst = Image.ImagebodyInfo()
    dst.from_bytes(src.to_bytes())
    assert (dst.GetIdentifier(), dst.burnaddr, dst.loadaddr, dst.imagesize) == (1, 2, 3, 4)
    assert (dst.hashv, dst.ecdsasign, dst.pubkey) == (b"H" * 32, b"S" * 64, b"P" * 64)
    assert dst.reserve0_3 == bytes(16)


def test_body_record_short_inputs():
    data = bytes(range(100))
    b = Image.ImagebodyInfo()
    b.from_bytes(data)
    assert b.hashv == data[32:64] and b.ecdsasign == data[64:100] and b.pubkey == b""
    assert b.lenth() == 100
    b.from_bytes(bytes(range(192)))
    assert b.ecdsasign == bytes(range(64, 100)) and b.pubkey == b""
    fresh = Image.ImagebodyInfo()
    with pytest.raises(IndexError):
        fresh.from_bytes(struct.pack("<II", 5, 6) + b"\x01\x02")
    assert (fresh.imageid, fresh.burnaddr, fresh.loadaddr) == (5, 6, 0x04010000)


@pytest.mark.parametrize("record, field, value", [
    (Image.ImagebodyInfo, "burnaddr", 0x100000000),
    (Image.CtlInfo, "hashtype", 0x100),
    (Image.VersionInfo, "date", -1),
])
def test_values_that_do_not_fit_fail_on_serialising(record, field, value):
    r = record()
    setattr(r, field, value)  # setting checks nothing
    with pytest.raises(OverflowError):
        r.to_bytes()


def test_module_functions():
    assert Image.trans(b"") == "b''"
    assert Image.trans(b"abc") == "b'\\x61\\x62\\x63'"
    with pytest.raises(TypeError):
        Image.trans("abc")
    assert Image.getint32(bytes.fromhex("07051820ff")) == 0x20180507
    assert Image.getint32(b"\xff" * 4) == 4294967295
    with pytest.raises(IndexError):
        Image.getint32(b"\x01\x02\x03")
    assert Image.GetImgName("dir\\file.bin") == "dir\\file.img"
    assert Image.GetImgName("file") == "file.img"
    assert Image.GetImgPath("a.b.img") == "a.b.bin"
    assert Image.GetImgPath(".img") == ".img.bin"
    assert Image.GetImgPath("d.x/name") == "d.x/name.bin"


def test_identifiers_are_stored_little_endian():
    assert struct.pack("<I", Image.OBMIDENTIFIER) == b"IMBO"
    assert (Image.TIMIDENTIFIER, Image.DKBIDENTIFIER, Image.PATCHAREAID, Image.FLEXIDENTIFIER) == (
        0x54494D48, 0x444B4249, 0x4F505448, 0x464C5849)


def test_head_records_are_the_heads_own():
    head = Image.ImageHead()
    head.imgbody.SetBurnAddr(0x1000)
    head.reserved0.set_pullup_qspi(1)
    head.ctlinfo.loadtype = 2
    raw = head.to_bytes()
    assert struct.unpack_from("<I", raw, 68)[0] == 0x1000 and raw[24] == 1 and raw[21] == 2


def test_head_round_trip_with_and_without_package():
    for pkg in (b"", b"PATCH-PACKAGE"):
        src = Image.ImageHead()
        src.imgbody.SetHashValue(hashlib.sha256(b"x").digest())
        if pkg:
            src.oxbpkg = pkg
            src.reservearea.ReservedAreaId = Image.PATCHAREAID
            src.reservearea.ReservedAreaSize = len(pkg)
        src.UpdateHashIH(1)
        raw = src.to_bytes()
        dst = Image.ImageHead()
        dst.from_bytes(raw + b"trailing")
        assert dst.to_bytes() == raw and dst.uctlpos == 20 and dst.lenth() == 272 + len(pkg)


def test_head_package_announcement_rules():
    head = Image.ImageHead()
    head.oxbpkg = b"held"
    for area_id, size in ((1, 4), (Image.PATCHAREAID, 0)):
        head.reservearea.ReservedAreaId, head.reservearea.ReservedAreaSize = area_id, size
        assert head.lenth() == 272
    # Announced in a 272-byte buffer: the package comes out empty.
    raw = NEW_HEAD[:256] + struct.pack("<IIQ", Image.PATCHAREAID, 10, 0)
    head.from_bytes(raw)
    assert head.oxbpkg == b"" and head.to_bytes() == raw
    # A buffer that announces nothing leaves a held package alone.
    head.oxbpkg = b"kept"
    head.from_bytes(NEW_HEAD)
    assert head.oxbpkg == b"kept" and head.lenth() == 272
    # Announced but not held: serialising fails.
    head.oxbpkg = None
    head.reservearea.ReservedAreaId, head.reservearea.ReservedAreaSize = Image.PATCHAREAID, 3
    with pytest.raises(Exception):
        head.to_bytes()


def test_head_short_buffers():
    head = Image.ImageHead()
    head.from_bytes(NEW_HEAD[:268])
    with pytest.raises(IndexError):
        Image.ImageHead().from_bytes(NEW_HEAD[:267])
    other = Image.ImageHead()
    with pytest.raises(IndexError):
        other.from_bytes(struct.pack("<IIII", 2, 0, 0, 0) + b"\x05")
    assert other.verinfo.version == 2 and other.imgnum == 1 and other.uctlpos == 0


@pytest.mark.parametrize("agbaud, ctrl, logs", [
    (0, 0, []),
    (115200, 0x8480, [("info", "SetBaud 115200")]),
    (921600, 0xA400, [("info", "SetBaud 921600")]),
    (3200000, 0xFD00, [("info", "SetBaud 3200000")]),
    (3200001, 0xFD00, [("info", "SetBaud 3200001"), ("error", "SetBaud agbaud 3200001 large than 3200000")]),
    (99, 0x8000, [("info", "SetBaud 99")]),
    (3276800, 0x8000, [("info", "SetBaud 3276800"), ("error", "SetBaud agbaud 3276800 large than 3200000")]),
])
def test_set_baud(agbaud, ctrl, logs, logcap):
    head = Image.ImageHead()
    head.SetBaud(agbaud=agbaud)
    assert head.ctlinfo.baudratectrl == ctrl
    assert [(lv, t) for (m, lv, t) in logcap.records] == logs
    assert all(m == "Image" for (m, _, _) in logcap.records)
    logcap.clear()
    assert head.GetBaud() == ctrl
    assert logcap.texts(module="Image", level="info") == ["GetBaudCtrl 0x%x" % ctrl]


def test_update_oxb(monkeypatch, logcap):
    head = Image.ImageHead()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        head.UpdateOxb()
    assert out.getvalue() == "UpdateOxb: no general package info\n"
    assert head.oxbpkg == b"" and head.to_bytes() == NEW_HEAD
    monkeypatch.setattr(Oxbane, "package", b"\x01\x02\x03\x04\x05")
    head.UpdateOxb()
    raw = head.to_bytes()
    assert raw[256:264] == bytes.fromhex("4854504f05000000") and raw[272:] == b"\x01\x02\x03\x04\x05"
    assert head.lenth() == 277
    assert logcap.texts(module="Image") == ["UpdateOxb size 5"]


@pytest.mark.parametrize("ghash, code", [(1, 0xAA), (2, 0xDD), (0, 0xEE), (7, 0xEE)])
def test_head_hash_covers_head_and_package(ghash, code):
    head = Image.ImageHead()
    head.oxbpkg = b"pkg!"
    head.reservearea.ReservedAreaId, head.reservearea.ReservedAreaSize = Image.PATCHAREAID, 4
    head.UpdateHashIH(hashtype=ghash)
    raw = head.to_bytes()
    assert raw[20] == code
    assert raw[32:64] == hashlib.sha256(raw[:32] + bytes(32) + raw[64:]).digest()
    head.UpdateHashIH(ghash)
    assert head.to_bytes() == raw
    head.oxbpkg = b"pkg?"
    head.UpdateHashIH(ghash)
    assert head.hashih != raw[32:64]
