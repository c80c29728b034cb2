"""Byte-string arguments of every module: bytes, bytearray and memoryviews,
contiguous or strided, give what the same bytes give; anything that is not
bytes-like is refused with TypeError."""

import hashlib
import types

import pytest

import Velkor  # noqa: F401  (loads the four protocol modules)
import Download
import Image
import Tessil
import Tundrel

import testkit
from dl_bootrom import OBM, FakeRom

PAYLOAD = bytes(range(1, 49))  # a multiple of four, no zero byte


def as_bytes(b):
    return b


def as_bytearray(b):
    return bytearray(b)


def as_view(b):
    return memoryview(b)


def as_words(b):
    return memoryview(b).cast("I")  # items of four bytes


def as_every_second(b):
    return memoryview(bytes(x for v in b for x in (v, 0xEE)))[::2]


def as_reversed(b):
    return memoryview(b[::-1])[::-1]


FORMS = [as_bytes, as_bytearray, as_view, as_words, as_every_second, as_reversed]

PARENT = types.SimpleNamespace(ModName="Thread1")


def cmd_data(cls):
    def run(b):
        c = cls(PARENT)
        c.Data = b
        return c.Data
    return run


def tessil_unpack_data(b):
    r = Tessil.QRVRsp(PARENT)
    r.UnpackData(b)
    return r.Data


def tessil_write_cell(b):
    c = Tessil.QRVMemWrCell()
    c.AssignWrData(b)
    return c.Data


def download_transfer(b):
    """The bytes a transfer puts on the wire, as the boot ROM collects them."""
    rom = FakeRom(select_ids=[OBM])
    port = testkit.FakePort(on_write=rom, timeout=2.0)
    port.step = 0
    assert Download.DLDManage(PARENT).Download(port, b, OBM) == 0
    return rom.transfers


def image_hash_field(b):
    body = Image.ImagebodyInfo()
    body.SetHashValue(b)
    return body.hashv


CALLS = {
    "Tessil.crc8": Tessil.crc8,
    "Tessil.trans": Tessil.trans,
    "Tessil.ConvertLine": Tessil.ConvertLine,
    "Tessil.QRVCmd.Data": cmd_data(Tessil.QRVCmd),
    "Tessil.QRVCmd.CalCrcWithOutCrc8": lambda b: Tessil.QRVCmd(PARENT).CalCrcWithOutCrc8(b),
    "Tessil.QRVRsp.UnpackData": tessil_unpack_data,
    "Tessil.QRVMemWrCell.AssignWrData": tessil_write_cell,
    "Download.crc8": Download.crc8,
    "Download.trans": Download.trans,
    "Download.ProtocolCmd.Data": cmd_data(Download.ProtocolCmd),
    "Download.ProtocolCmd.CalCrcWithOutCrc8": lambda b: Download.ProtocolCmd(PARENT).CalCrcWithOutCrc8(b),
    "Download.DLDManage.Download": download_transfer,
    "Image.trans": Image.trans,
    "Image.getint32": Image.getint32,
    "Image.ImagebodyInfo.SetHashValue": image_hash_field,
    "Tundrel.trans": Tundrel.trans,
}


@pytest.mark.parametrize("form", FORMS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("name", sorted(CALLS))
def test_every_bytes_like_form_gives_what_its_bytes_give(name, form):
    call = CALLS[name]
    data = form(PAYLOAD)
    assert bytes(data) == PAYLOAD
    assert call(data) == call(PAYLOAD)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_what_is_not_bytes_like_is_refused(name):
    with pytest.raises(TypeError):
        CALLS[name]("text")


@pytest.mark.parametrize("form", FORMS, ids=lambda f: f.__name__)
def test_data_set_by_the_host_in_any_form(form):
    head = Image.ImageHead()
    head.imgbody.imagesize = len(PAYLOAD)
    head.imgbody.hashv = hashlib.sha256(PAYLOAD).digest()
    r = Image.ImageInfo()
    r.data = form(head.to_bytes() + PAYLOAD)
    r.LoadImghd()
    assert r.imghd.to_bytes() == head.to_bytes()
    assert r.VerifyImage() == 0


@pytest.mark.parametrize("form", FORMS, ids=lambda f: f.__name__)
def test_reset_marker_in_any_form(form):
    assert Download.IsGlobalReset("Thread1", form(bytes.fromhex("2b02d3ee"))) == 1
    assert Download.IsGlobalReset("Thread1", form(bytes.fromhex("2b02d3ef"))) == 0
    assert Download.IsGlobalReset("Thread1", "text") == 0
