"""The module-wide image table: what a build puts in each slot, the
look-ups, rebuilds, and that a reader never meets a table under
construction."""

import os
import types

import pytest

import Image
import Velkor


@pytest.fixture
def empty_table(monkeypatch):
    """The image table as the module starts (put back after the test)."""
    monkeypatch.setattr(Velkor, "imglist", [])
    monkeypatch.setattr(Velkor, "fleximglist", [])


class Flex:
    """A flex entry of a loaded configuration; `check` gives valid()."""

    def __init__(self, n, path, check=lambda: 1):
        self.flexname, self.filepath, self.burnaddr = "flexfile%d" % n, path, 0x200000 + n
        self.check = check

    def valid(self):
        return self.check()


def record(tmp_path, flex=(), **fields):
    base = dict(ag_biname=" %s/ag.bin " % tmp_path, blhead_biname=" %s/bl_head.bin" % tmp_path,
                bl_biname="%s/bl.bin" % tmp_path, syshead_biname="", sys_biname="%s/sys.bin" % tmp_path,
                sysburnaddr=0x80000, flexlist=list(flex))
    base.update(fields)
    return types.SimpleNamespace(**base)


def types_of(table):
    return [r.imgtype for r in table]


def test_empty_before_a_build(empty_table):
    assert (Velkor.imgidx_ag, Velkor.imgidx_bl, Velkor.imgidx_sys) == (0, 1, 2)
    assert Velkor.GetImgInfoByIdx(Velkor.imgidx_sys) is None
    assert Velkor.GetGLImgInfoByType("system") is None
    assert Velkor.GetFlexImgInfoByIdx(0) is None


def test_build_from_a_record(empty_table, tmp_path):
    args = record(tmp_path, flex=[Flex(0, "f0.bin"), Flex(1, "f1.bin", lambda: 0), Flex(2, "f2.bin")])
    Velkor.InitLoadImgInfo(args)
    ag, bl, sys_ = Velkor.imglist
    assert types_of(Velkor.imglist) == ["agentboot", "bootloader", "system"]
    assert [(r.headpath, r.bodypath, r.headcfgsrc, r.burnaddr) for r in Velkor.imglist] == [
        ("", "%s/ag.bin" % tmp_path, 0, 0),
        ("%s/bl_head.bin" % tmp_path, "%s/bl.bin" % tmp_path, 1, 0),
        ("", "%s/sys.bin" % tmp_path, 0, 0x80000)]
    assert [r.imgid for r in Velkor.imglist] == [Image.OBMIDENTIFIER, Image.OBMIDENTIFIER, Image.DKBIDENTIFIER]
    # The invalid entry is left out: indices count the valid ones only.
    assert [(r.imgtype, r.bodypath, r.burnaddr, r.imgid) for r in Velkor.fleximglist] == [
        ("flexfile0", "f0.bin", 0x200000, Image.FLEXIDENTIFIER),
        ("flexfile2", "f2.bin", 0x200002, Image.FLEXIDENTIFIER)]
    assert (args.headpath, args.bodypath) == ("", "f2.bin")

    # The look-ups hand out the table's own records.
    assert Velkor.GetImgInfoByIdx(Velkor.imgidx_bl) is bl and Velkor.GetImgInfoByIdx(3) is None
    assert Velkor.GetImgInfoByIdx(-1) is None
    assert Velkor.GetImgInfoByType("system") is sys_ and Velkor.GetImgInfoByType("System") is None
    assert Velkor.GetGLImgInfoByType("agentboot") is ag
    assert Velkor.GetGLImgInfoByType("flexfile2") is Velkor.fleximglist[1]
    assert Velkor.GetGLImgInfoByType("Normal") is None and Velkor.GetGLImgInfoByType("flexfile1") is None
    assert Velkor.GetFlexImgInfoByIdx(1) is Velkor.fleximglist[1] and Velkor.GetFlexImgInfoByIdx(2) is None
    assert Velkor.GetFlexImgInfoByType("flexfile0") is Velkor.fleximglist[0]
    assert Velkor.GetFlexImgInfoByType("system") is None
    assert Velkor.GetFlexIdxByImgInfo(Velkor.fleximglist[1]) == 1 and Velkor.GetFlexIdxByImgInfo(ag) is None


def test_reload_builds_new_records(line_setup, standin_pl):
    setup = line_setup(flex=(0, 1, 2))
    args = setup.load()
    old_fixed, old_flex = Velkor.imglist, Velkor.fleximglist
    assert types_of(old_flex) == ["flexfile0", "flexfile1", "flexfile2"]
    assert [r.burnaddr for r in old_flex] == [setup.burnaddr["flexfile%d" % n] for n in (0, 1, 2)]
    assert Velkor.GetImgInfoByIdx(Velkor.imgidx_sys).bodypath == str(setup.files["system"])

    os.remove(setup.files["flexfile1"])     # gone since the load
    Velkor.InitLoadImgInfo(args)
    assert types_of(Velkor.fleximglist) == ["flexfile0", "flexfile2"]
    assert Velkor.imglist is not old_fixed and Velkor.fleximglist is not old_flex
    assert not {id(r) for r in old_fixed + old_flex} & {id(r) for r in Velkor.imglist + Velkor.fleximglist}
    # A record of the earlier build still names its slot by its type.
    assert Velkor.GetIdxByImgInfo(old_fixed[1]) == 1
    assert types_of(old_fixed) == ["agentboot", "bootloader", "system"]   # what a line holds stays whole


def test_a_reader_never_meets_a_table_under_construction(empty_table, tmp_path):
    Velkor.InitLoadImgInfo(record(tmp_path))
    old_fixed, old_flex = Velkor.imglist, Velkor.fleximglist
    seen = []

    def look():
        seen.append((Velkor.imglist, list(Velkor.imglist), Velkor.GetImgInfoByIdx(2), Velkor.fleximglist))
        return 1

    def broken():
        raise OSError("flex file vanished")

    # Looked at in the middle of a rebuild: the old table, whole.
    Velkor.InitLoadImgInfo(record(tmp_path, flex=[Flex(0, "a", look)], sys_biname="other.bin"))
    [(fixed, content, system, flex)] = seen
    assert fixed is old_fixed and content == old_fixed and system is old_fixed[2] and flex is old_flex
    assert Velkor.GetImgInfoByIdx(2).bodypath == "other.bin"

    # A build that fails leaves the table as it was.
    current = Velkor.imglist, Velkor.fleximglist
    with pytest.raises(OSError):
        Velkor.InitLoadImgInfo(record(tmp_path, flex=[Flex(0, "a"), Flex(1, "b", broken)], sys_biname="x.bin"))
    assert (Velkor.imglist, Velkor.fleximglist) == current and Velkor.GetImgInfoByIdx(2).bodypath == "other.bin"
    with pytest.raises(AttributeError):
        Velkor.InitLoadImgInfo(types.SimpleNamespace(ag_biname="a"))
    assert (Velkor.imglist, Velkor.fleximglist) == current


def test_add_and_reset_download_state(empty_table, tmp_path):
    Velkor.InitLoadImgInfo(record(tmp_path, flex=[Flex(0, "a"), Flex(1, "b")]))
    system = Velkor.imglist[2]
    extra = Image.ImageInfo()
    extra.imgtype = "system"
    Velkor.AddImgInfo(extra)
    assert Velkor.imglist[3] is extra and Velkor.GetImgInfoByType("system") is system
    for rec in Velkor.imglist + Velkor.fleximglist:
        rec.totalsize, rec.processize, rec.size, rec.dldstate, rec.dlderrval = 5, 4, 3, 2, 1
    Velkor.InitDldImgInfo(None)
    assert {(r.totalsize, r.processize, r.size, r.dldstate, r.dlderrval)
            for r in Velkor.imglist + Velkor.fleximglist} == {(0, 0, 0, 0, 0)}
