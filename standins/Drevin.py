"""Stand-in for the efuse tool.

Efuse description (XML), one `word` element per efuse word that is set,
words not listed being 0:

    <efuse>
      <word index="0">0x00000001</word>
      <word index="7">0x80000000</word>
    </efuse>

`SCHEMA` is its XML schema (what a host keeps as its efuse schema file):
`index` 0 to 7, each at most once, the value a hexadecimal number of at most
32 bits with the prefix 0x. The efuse binary is the 8 words, 32-bit
little-endian, as Calvex reads them (`EFuseReadRspCellLen` bytes).

`EFuseGen.Generate(args)` checks `args.xmlfile` against the schema
`args.xsdfile` and writes the binary `args.outfile`. `EFuseGen.CfgToXml(args)`
writes to `args.xmlfile` the description of the efuses the configuration
asks for: the SHA-256 of the bootloader's public key (the key file
`keyfilebl` when `use_key_union` is 1, else `pubkeyfilebl`), word 0 holding
its first 4 bytes, little-endian; the description is checked against
`args.xsdfile` before it is written. Both return 0, `FileNotExistErr` for a
file that cannot be read or written, or `FileCheckErr` for content that does
not pass (the reason is logged at error level on the log module "EFuseGen").
The XML is read without entity expansion, DTD loading or network access,
and a document that declares a document type is refused.
"""

import hashlib
import os
import struct

from lxml import etree

from . import platform_module

Calvex = platform_module("Calvex")
Kovask = platform_module("Kovask")
Sendral = platform_module("Sendral")
Travim = platform_module("Travim")

LOG_MODULE = "EFuseGen"

SCHEMA = """<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="hexword">
    <xs:restriction base="xs:string">
      <xs:pattern value="0x[0-9a-fA-F]{1,8}"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="wordindex">
    <xs:restriction base="xs:nonNegativeInteger">
      <xs:maxInclusive value="%d"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:element name="efuse">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="word" minOccurs="0" maxOccurs="%d">
          <xs:complexType>
            <xs:simpleContent>
              <xs:extension base="hexword">
                <xs:attribute name="index" type="wordindex" use="required"/>
              </xs:extension>
            </xs:simpleContent>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
    <xs:unique name="one-value-per-word">
      <xs:selector xpath="word"/>
      <xs:field xpath="@index"/>
    </xs:unique>
  </xs:element>
</xs:schema>
""" % (Calvex.EFUSE_WORDS - 1, Calvex.EFUSE_WORDS)

_log = Travim.LogMgr()


class _Refused(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


def _parse(path):
    parser = etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True)
    try:
        # A name as the file system has it: lxml takes a text as UTF-8, which
        # a name that is not UTF-8 (os.fsdecode's surrogates) is not.
        source = os.fsencode(path) if isinstance(path, (str, bytes, os.PathLike)) else path
        doc = etree.parse(source, parser)
    except OSError as exc:
        raise _Refused(Sendral.FileNotExistErr, "cannot read %s: %s" % (path, exc))
    except etree.XMLSyntaxError as exc:
        raise _Refused(Sendral.FileCheckErr, "%s is no well-formed XML: %s" % (path, exc))
    if doc.docinfo.internalDTD is not None or doc.docinfo.doctype:
        raise _Refused(Sendral.FileCheckErr, "%s: a document type declaration is not taken" % path)
    return doc


def _check(doc, xsdfile, what):
    try:
        schema = etree.XMLSchema(_parse(xsdfile))
    except etree.XMLSchemaParseError as exc:
        raise _Refused(Sendral.FileCheckErr, "%s is no usable schema: %s" % (xsdfile, exc))
    try:
        ok = schema.validate(doc)
    except etree.XMLSchemaValidateError as exc:
        raise _Refused(Sendral.FileCheckErr, "%s: schema check failed: %s" % (what, exc))
    if not ok:
        err = schema.error_log[0]
        raise _Refused(Sendral.FileCheckErr, "%s does not match %s: line %d: %s" % (what, xsdfile, err.line, err.message))


def _write(path, data):
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as exc:
        raise _Refused(Sendral.FileNotExistErr, "cannot write %s: %s" % (path, exc))


def _run(name, work):
    try:
        work()
    except _Refused as exc:
        _log.ModLog(LOG_MODULE).logError("%s: %s" % (name, exc))
        return exc.code
    return 0


class EFuseGen:
    @staticmethod
    def Generate(args):
        def work():
            doc = _parse(args.xmlfile)
            _check(doc, args.xsdfile, args.xmlfile)
            words = [0] * Calvex.EFUSE_WORDS
            try:
                for word in doc.getroot().iter("word"):
                    words[int(word.get("index"))] = int(word.text, 16)
                data = struct.pack("<%dI" % len(words), *words)
            except (ValueError, IndexError, TypeError, struct.error) as exc:
                # A schema of the host's that lets more through than ours.
                raise _Refused(Sendral.FileCheckErr, "%s: %s" % (args.xmlfile, exc))
            _write(args.outfile, data)

        return _run("Generate", work)

    @staticmethod
    def CfgToXml(args):
        def work():
            union = getattr(args, "use_key_union", 0) == 1
            path = getattr(args, "keyfilebl" if union else "pubkeyfilebl", "")
            try:
                open(path, "rb").close()
            except (OSError, TypeError) as exc:
                raise _Refused(Sendral.FileNotExistErr, "cannot read the bootloader key %r: %s" % (path, exc))
            key = Kovask.GetPubkey(args, path)
            if key is None:
                raise _Refused(Sendral.FileCheckErr, "%s holds no public key" % path)
            digest = hashlib.sha256(key).digest()[:Calvex.EFuseReadRspCellLen]
            root = etree.Element("efuse")
            for i, value in enumerate(struct.unpack("<%dI" % Calvex.EFUSE_WORDS, digest)):
                etree.SubElement(root, "word", index=str(i)).text = "0x%08x" % value
            doc = etree.ElementTree(root)
            _check(doc, args.xsdfile, args.xmlfile)
            _write(args.xmlfile, etree.tostring(doc, xml_declaration=True, encoding="UTF-8", pretty_print=True))

        return _run("CfgToXml", work)
