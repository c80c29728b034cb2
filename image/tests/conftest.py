"""Fixtures of the image tests: argument records, body files, signing keys
and a head built independently with struct and hashlib."""

import hashlib
import struct
import types

import pytest

import Kovask
import Oxbane

OBM = 0x4F424D49
DKB = 0x444B4249
FLEX = 0x464C5849
PATCH = 0x4F505448


def make_args(**fields):
    """An argument record with what the head builders read; pass
    drop=("name", ...) to leave fields out."""
    drop = fields.pop("drop", ())
    base = dict(imgid=DKB, agbaud=0, ghash=0, oxbpkg=0, sysburnaddr=0, use_key_union=0,
                keyfile="", pubkeyfile="", privkeyfile="",
                keyfilebl="", pubkeyfilebl="", privkeyfilebl="",
                headpath="", bodypath="")
    base.update(fields)
    for name in drop:
        base.pop(name)
    return types.SimpleNamespace(**base)


def golden_head(imageid, imagesize, hashv, burnaddr=0, sign=bytes(64), pubkey=bytes(64),
                hashtype=0xEE, baud=0, reserved0=0, area_id=0, area_size=0, pkg=b""):
    """The head bytes as the format defines them, sealed with its own hash."""
    pre = struct.pack("<IIIIIBBHII", 0x10000001, 0x54494D48, 0x20180507, 0, 1,
                      hashtype, 0, baud, reserved0, 0)
    body = struct.pack("<IIII", imageid, burnaddr, 0x04010000, imagesize) + bytes(16) + hashv + sign + pubkey
    area = struct.pack("<IIQ", area_id, area_size, 0)
    sealed = hashlib.sha256(pre + bytes(32) + body + area + pkg).digest()
    return pre + sealed + body + area + pkg


@pytest.fixture
def args():
    return make_args


@pytest.fixture
def body(tmp_path):
    """A body file and its bytes."""
    data = bytes(range(256)) * 5 + b"tail"
    path = tmp_path / "fw" / "app.bin"
    path.parent.mkdir()
    path.write_bytes(data)
    return str(path), data


@pytest.fixture
def keys(tmp_path):
    """Application and bootloader key pairs plus combined key files."""
    d = tmp_path / "keys"
    d.mkdir()
    k = types.SimpleNamespace()
    for kind in ("app", "bl"):
        priv, pub = str(d / (kind + "_priv.pem")), str(d / (kind + "_pub.pem"))
        assert Kovask.GenKeyPair(priv, pub) == 0
        union = str(d / (kind + "_union.pem"))
        assert Kovask.GenKeyUnion(union) == 0
        setattr(k, kind, types.SimpleNamespace(priv=priv, pub=pub, union=union))
    return k


@pytest.fixture
def patch_package(monkeypatch):
    """Sets the package that the patch-package module hands out."""
    def set_package(pkg):
        monkeypatch.setattr(Oxbane, "package", pkg)
    return set_package


@pytest.fixture(autouse=True)
def no_key_loaded(monkeypatch):
    monkeypatch.setattr(Kovask, "privkey", None)


@pytest.fixture
def golden():
    return golden_head
