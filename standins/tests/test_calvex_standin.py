import struct
import types

import pytest

import Calvex


def test_value_cell_round_trip_and_dump(logcap):
    cell = Calvex.QRVEFuseRWCell(types.SimpleNamespace(ModName="Thread3"))
    data = struct.pack("<8I", *range(1, 9))
    cell.from_bytes(data)
    assert cell.to_bytes() == data
    cell.DumpValue()
    assert logcap.texts("Thread3")[0] == "EFuse word 0: 0x00000001"
    assert len(logcap.texts("Thread3")) == 8


@pytest.mark.parametrize("bad", [b"", bytes(31), bytes(33)])
def test_value_cell_rejects_wrong_length(bad):
    with pytest.raises(ValueError):
        Calvex.QRVEFuseRWCell(types.SimpleNamespace(ModName="x")).from_bytes(bad)


def test_read_request_and_reply_check(logcap):
    assert Calvex.QRVEFuseReadCell().to_bytes() == struct.pack("<II", 0, 8)
    assert Calvex.EFuseReadRspCellLen == 32
    assert Calvex.CheckEFuseReadRspCell("Thread1", bytes(32)) == 1
    assert Calvex.CheckEFuseReadRspCell("Thread1", bytes(3)) == 0
    assert logcap.texts("Thread1", "warning") == ["CheckEFuseReadRspCell len 3 != 32"]
