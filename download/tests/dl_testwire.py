"""Independent encoders of the boot-ROM download wire format for the tests,
and a small stand-in for the image record."""

import os
import struct
import zlib

from simboard import crc8, dl_rsp_frame as rsp_frame  # noqa: F401  (used by the tests)

CID, NCID = 0xCD, 0x32


def cmd_frame(cmd, seq=0, data=None, step=0):
    """The command frame as the boot ROM expects it."""
    data = data or b""
    head = bytes([cmd, seq, CID, NCID])
    if step == 0:
        frame = head + struct.pack("<I", len(data)) + data
        if cmd == 0x32:
            frame += struct.pack("<I", sum(frame) & 0xFFFFFFFF)
        return frame
    ln = (len(data) & 0xFFFFFF).to_bytes(3, "little")
    frame = head + ln + bytes([crc8(ln)]) + data
    return frame + struct.pack("<I", zlib.crc32(frame[:7] + b"\0" + frame[8:]))


class Body:
    def __init__(self, imagesize):
        self.imagesize = imagesize


class Head:
    def __init__(self, length=272, imagesize=0):
        self.length = length
        self.imgbody = Body(imagesize)

    def lenth(self):
        return self.length


class Img:
    """Stand-in for an image record: the fields the download module reads."""

    def __init__(self, imgtype="bootloader", data=b"", hdlen=272, bodypath="", size=None):
        self.imgtype = imgtype
        self.data = data
        self.size = len(data) if size is None else size
        self.imghd = Head(hdlen, max(0, self.size - hdlen))
        self.bodypath = bodypath
        self.total = self.size

    def GetTotalSize(self):
        if self.bodypath and not os.path.exists(self.bodypath):
            return 0
        return self.total
