"""Independent encoders of the agent protocol's frames, for expected bytes."""

import struct
import zlib

from simboard import AG_PREAMBLE, agent_rsp_frame as rsp_frame, crc8  # noqa: F401  (used by the tests)

# The agent's echo of the sync word, whole and each of its tails: the late
# echo of the handshake's second copy can come just ahead of the first answer.
ECHO_TAILS = [AG_PREAMBLE[k:] for k in range(len(AG_PREAMBLE))]


def len_word(n):
    n &= 0xFFFFFF
    return (crc8(n.to_bytes(3, "little")) << 24) | n


def cmd_frame(cmd, payload=b"", seq=0, cid=0x4C, ncid=0xB3, lencrc=None, fcs=None):
    """A command frame; the FCS covers the header with the length CRC as 0."""
    n = len(payload)
    head = bytes([cmd, seq, cid, ncid]) + n.to_bytes(3, "little")
    lc = crc8(n.to_bytes(3, "little")) if lencrc is None else lencrc
    if fcs is None:
        fcs = zlib.crc32(head + b"\x00" + payload) & 0xFFFFFFFF
    return head + bytes([lc]) + payload + struct.pack("<I", fcs)


def nack(cmd, code, seq=0):
    return rsp_frame(cmd, struct.pack("<I", code), status=1, seq=seq)


def frames_of(port):
    """(command, sequence, payload) of the command frames written to a fake
    port."""
    return [(w[0], w[1], w[8:-4]) for w in port.written]


class Raw(bytes):
    """Bytes an answer puts on the line as they are (a whole reply frame, or
    a piece of one)."""


class Reply:
    """A reply frame to the command answered, with its sequence number, and
    other fields of the frame (status, lenbyte, ...) given."""

    def __init__(self, data=b"", **fields):
        self.data, self.fields = data, fields


def refusal(code):
    """The agent's refusal of the command answered, with its code."""
    return Reply(struct.pack("<I", code), status=1)


def responder(answer=None):
    """on_write callback of a fake port that answers every command frame:
    answer(cmd, payload) returns the reply data, a Reply, Raw bytes, or None
    for silence; by default an empty acknowledgement."""
    def on_write(data):
        cmd, seq, payload = data[0], data[1], data[8:-4]
        out = b"" if answer is None else answer(cmd, payload)
        if out is None or isinstance(out, Raw):
            return out
        if isinstance(out, Reply):
            return rsp_frame(cmd, out.data, seq=seq, **out.fields)
        return rsp_frame(cmd, out, seq=seq)

    return on_write
