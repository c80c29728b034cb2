"""The efuse tool stand-in: XML efuse descriptions checked against their
schema, efuse binaries in Calvex's layout, and the description of the
configured bootloader key."""

import hashlib
import struct
import types

import pytest

import Calvex
import Drevin
import Kovask
import Sendral

Generate, CfgToXml = Drevin.EFuseGen.Generate, Drevin.EFuseGen.CfgToXml


@pytest.fixture
def files(tmp_path):
    """make(xml text) -> record with the schema, that description and the
    binary to write, all in tmp_path."""
    xsd = tmp_path / "efuse_config.xsd"
    xsd.write_text(Drevin.SCHEMA)

    def make(xml):
        path = tmp_path / "efuse_config.xml"
        path.write_text(xml)
        return types.SimpleNamespace(xsdfile=str(xsd), xmlfile=str(path), outfile=str(tmp_path / "efuse_config.bin"))

    return make


def words_of(path):
    cell = Calvex.QRVEFuseRWCell(types.SimpleNamespace(ModName="Thread1"))
    with open(path, "rb") as f:
        cell.from_bytes(f.read())
    return cell.Words


def test_generate_writes_the_words_calvex_reads(files):
    args = files('<efuse><word index="7">0x80000000</word><word index="0">0x1</word>'
                 '<word index="3">0xdeadBEEF</word></efuse>')
    assert Generate(args) == 0
    assert words_of(args.outfile) == [1, 0, 0, 0xDEADBEEF, 0, 0, 0, 0x80000000]


@pytest.mark.parametrize("xml,message", [
    ('<efuse><word index="8">0x1</word></efuse>', "maxInclusive"),
    ('<efuse><word index="1">0x1</word><word index="1">0x2</word></efuse>', "Duplicate"),
    ('<efuse><word index="2">0x123456789</word></efuse>', "pattern"),
    ('<efuse><word>0x1</word></efuse>', "index"),
    ('<efuse><word index="0">0x1</word>', "well-formed"),
    # An external entity is never expanded: its text never becomes a value.
    ('<!DOCTYPE efuse [<!ENTITY v SYSTEM "value.txt">]><efuse><word index="0">&v;</word></efuse>',
     "document type"),
])
def test_generate_refuses_what_the_schema_refuses(files, tmp_path, logcap, xml, message):
    (tmp_path / "value.txt").write_text("0x5")
    args = files(xml)
    assert Generate(args) == Sendral.FileCheckErr
    assert not (tmp_path / "efuse_config.bin").exists()
    [line] = logcap.texts("EFuseGen", "error")
    assert line.startswith("Generate: ") and message in line


@pytest.mark.parametrize("broken", ["xmlfile", "xsdfile", "outfile"])
def test_generate_unreadable_or_unwritable_file_is_a_code(files, tmp_path, logcap, broken):
    args = files('<efuse><word index="0">0x1</word></efuse>')
    setattr(args, broken, str(tmp_path / "missing" / "file"))
    assert Generate(args) == Sendral.FileNotExistErr
    assert logcap.texts("EFuseGen", "error")[0].startswith("Generate: cannot ")


@pytest.mark.parametrize("union", [0, 1])
def test_cfgtoxml_describes_the_bootloader_key(files, tmp_path, union):
    priv, pub = str(tmp_path / "bl_priv.pem"), str(tmp_path / "bl_pub.pem")
    assert Kovask.GenKeyPair(priv, pub) == 0
    args = files("")
    args.use_key_union, args.keyfilebl, args.pubkeyfilebl = union, priv, pub
    assert CfgToXml(args) == 0
    assert Generate(args) == 0
    digest = hashlib.sha256(Kovask.GetPubkey(args, pub)).digest()
    assert words_of(args.outfile) == list(struct.unpack("<8I", digest))


@pytest.mark.parametrize("key,code", [("missing.pem", Sendral.FileNotExistErr),
                                      ("not_a_key.pem", Sendral.FileCheckErr)])
def test_cfgtoxml_without_a_usable_key(files, tmp_path, logcap, key, code):
    (tmp_path / "not_a_key.pem").write_text("hello")
    args = files("")
    args.use_key_union, args.pubkeyfilebl = 0, str(tmp_path / key)
    assert CfgToXml(args) == code
    assert logcap.texts("EFuseGen", "error")[0].startswith("CfgToXml: ")
