"""Files as the operating system has them, through the host entry: a
configuration or an image that is no regular file ends its command at once
and holds no other line, and a line whose files sit in a folder whose name
is not UTF-8 loads, makes its heads and burns."""

import os
import types

import pytest

import Image
import Kovask
import Sendral
import simline
import specialfiles
import testkit
import Tundrel
import Velkor

NOT_UTF8 = b"caf\xe9"  # a Latin-1 folder name: no UTF-8 text


def rec(**fields):
    return types.SimpleNamespace(**fields)


def burned(board, bodies):
    return (board.flash.read(0, len(bodies["bootloader"])) == bodies["bootloader"]
            and board.flash.read(simline.SYSTEM_ADDR, len(bodies["system"])) == bodies["system"])


@pytest.mark.parametrize("kind", ["fifo", "char device"], ids=["FIFO", "/dev/zero"])
def test_configuration_that_is_no_regular_file_holds_no_line(fresh_product_line, line_setup, logcap, kind):
    """A FIFO or /dev/zero set as the configuration file: "loadpara" ends at
    once with FileNotExistErr and a line that names the file and says why;
    it holds no lock, so the next command of another line is not held up
    (it meets the failed load's master record, which refuses it at once);
    and once a good file is set again the line burns. Before, the FIFO held
    the load in its open for good, with the reload gate taken, and /dev/zero
    was read until memory ran out."""
    setup = line_setup(lines=2)
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    bad = os.path.join(os.path.dirname(setup.cfgfile), "bad.ini")
    specialfiles.make(kind, bad)
    fifo = bad if kind == "fifo" else None
    assert Velkor.do_main("setcfgfile", rec(cfgfile=bad)) == 0
    logcap.clear()

    with specialfiles.memory_cap():
        load = specialfiles.Bounded(Velkor.do_main, "loadpara", rec())
        load.wait(2)  # the load has ended long before; one held by the FIFO is still in its open
        burn = specialfiles.Bounded(Velkor.do_main, "burn", rec(lineid=1))
        load_in_time = specialfiles.settle(load, 5, fifo=fifo)
        burn_in_time = specialfiles.settle(burn, 5, fifo=fifo)
    assert load_in_time, "loadpara waited on %s" % bad
    assert burn_in_time, "the burn on line 1 waited behind the load"
    assert load.outcome() == Sendral.FileNotExistErr
    assert "LoadPara failed, cfgfile(%s) cannot be read: %s" % (bad, specialfiles.REASONS[kind]) in logcap.texts(
        module="Para", level="error")
    with pytest.raises(Velkor.FatalError, match="the last configuration load failed"):
        burn.outcome()

    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    assert Velkor.do_main("burn", rec(lineid=1)) == 0 and burned(setup.boards[1], setup.bodies)


@pytest.mark.parametrize("imgtype", ["agentboot", "bootloader", "system"])
def test_image_that_is_a_fifo_ends_the_burn(fresh_product_line, line_setup, logcap, imgtype):
    """A FIFO in place of an image: that line's burn ends at once with
    FileNotExistErr, the result of an image that cannot be read, and the
    log names the FIFO; the line is free, and burns once the image is back.
    Before, the burn waited in the FIFO's open for good."""
    setup = line_setup()
    path = str(setup.files[imgtype])
    os.remove(path)
    os.mkfifo(path)
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    logcap.clear()
    burn = specialfiles.Bounded(Velkor.do_main, "burn", rec(lineid=0))
    assert specialfiles.settle(burn, 10, fifo=path), "the burn waited on %s" % path
    assert burn.outcome() == Sendral.FileNotExistErr
    assert "genimghd failed, src bin body path: %s cannot be read: is not a regular file (a FIFO)" % path in (
        logcap.texts(module="Image", level="error"))

    os.remove(path)
    with open(path, "wb") as f:
        f.write(setup.bodies[imgtype])
    assert Velkor.do_main("burn", rec(lineid=0)) == 0 and burned(setup.boards[0], setup.bodies)


def test_head_file_that_is_a_fifo_nobody_reads(fresh_product_line, line_setup, logcap):
    """"genimghd" writes the bootloader's head beside its image: a FIFO
    there that nobody reads is a head file that cannot be opened for
    writing. The command ends at once with FileNotExistErr and logs no
    success; it does not wait for a reader with the reload gate and the
    image lock held."""
    setup = line_setup()
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    head = str(setup.dir / "bootloader_head.bin")
    os.mkfifo(head)
    call = specialfiles.Bounded(Velkor.do_main, "genimghd", rec(imgtype="bootloader"))
    in_time = call.wait(5)
    if not in_time:
        specialfiles.release_fifo_writers(head, lambda: not call.thread.is_alive())
        call.wait(10)
    assert in_time, "genimghd waited on %s" % head
    assert call.outcome() == Sendral.FileNotExistErr
    assert not [t for t in logcap.texts(module="Image") if "success" in t]


def write_line(folder, devices, **control):
    """The images, key pairs and configuration of one line per device, in
    the folder `folder` (bytes), with relative names only: the folder's name
    reaches every path through the configuration file's own. Returns the
    configuration file (as the interpreter names it) and the bodies."""
    os.makedirs(os.path.join(folder, b"keys"))
    os.makedirs(os.path.join(folder, b"heads"))
    bodies = {}
    for seed, imgtype in enumerate(["agentboot", "bootloader", "system"]):
        bodies[imgtype] = simline.body(seed + 1, simline.SIZES[imgtype])
        with open(os.path.join(folder, imgtype.encode() + b".bin"), "wb") as f:
            f.write(bodies[imgtype])
    for kind in ("sys", "bl"):
        assert Kovask.GenKeyPair(*(os.fsdecode(os.path.join(folder, b"keys", (kind + part).encode()))
                                   for part in ("_priv.pem", "_pub.pem"))) == 0
    text = ["[config]", "linenum = %d" % len(devices)]
    text += ["line_%d_com = %s" % (i, d) for i, d in enumerate(devices)]
    text += ["[security]", "hashtype = 1",
             "privkeyfile = keys/sys_priv.pem", "pubkeyfile = keys/sys_pub.pem",
             "privkeyfilebl = keys/bl_priv.pem", "pubkeyfilebl = keys/bl_pub.pem",
             "[agentboot]", "agpath = agentboot.bin",
             "[bootloader]", "blpath = bootloader.bin",
             "[system]", "syspath = system.bin", "headpath = heads/system.head",
             "burnaddr = %d" % simline.SYSTEM_ADDR,
             "[control]", "genhead = 1", "msg_waittime = 2", "max_preamble_cnt = 8"]
    text += ["%s = %s" % kv for kv in control.items()]
    cfgfile = os.path.join(folder, b"line.ini")
    with open(cfgfile, "wb") as f:
        f.write(("\n".join(text) + "\n").encode("ascii"))
    return os.fsdecode(cfgfile), bodies


def signed_head(path):
    with open(path, "rb") as f:
        head = Image.ImageHead()
        head.from_bytes(f.read())
    return head.imgbody.ecdsasign != bytes(64)


def test_a_line_in_a_folder_whose_name_is_not_utf8(fresh_product_line, sim_board, tmp_path, logcap):
    """The configuration, the images, the key files and the head files in a
    folder named in Latin-1, the configuration set as the interpreter names
    it (os.fsdecode): "setcfgfile" and "loadpara" take it, the paths it
    resolves are the same bytes, "genimghd" writes the configured head file
    there, and the burn signs the bootloader's head with the key files,
    writes it beside its image and reads the system's prepared head; the log
    lines name those files with the byte escaped ("\\xe9"). Before,
    "setcfgfile" raised pybind11's "Unable to cast Python instance of type
    <class 'str'> to C++ type '?'"."""
    folder = os.path.join(os.fsencode(tmp_path), NOT_UTF8)
    cfgfile, bodies = write_line(folder, [sim_board.device])
    assert Velkor.do_main("setcfgfile", rec(cfgfile=cfgfile)) == 0
    assert Tundrel.GetTopCfgFile() == cfgfile
    cmd = rec()
    assert Velkor.do_main("loadpara", cmd) == 0
    named = {field: os.fsencode(getattr(Velkor.tProductLine.args, field))
             for field in ("bl_biname", "syshead_biname", "privkeyfile", "pubkeyfilebl")}
    assert named == {"bl_biname": os.path.join(folder, b"bootloader.bin"),
                     "syshead_biname": os.path.join(folder, b"heads", b"system.head"),
                     "privkeyfile": os.path.join(folder, b"keys", b"sys_priv.pem"),
                     "pubkeyfilebl": os.path.join(folder, b"keys", b"bl_pub.pem")}
    assert "LoadPara from cfgfile(%s) " % testkit.shown(cfgfile) in logcap.texts(module="Para")

    system_head = os.path.join(folder, b"heads", b"system.head")
    assert Velkor.do_main("genimghd", rec(imgtype="system")) == 0
    assert signed_head(system_head)
    assert "GenImghdForce file %s success" % testkit.shown(system_head) in logcap.texts(module="Image")

    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert burned(sim_board, bodies)
    assert signed_head(os.path.join(folder, b"bootloader_head.bin"))
    assert "genimghd load buf from head path: %s exist" % testkit.shown(system_head) in logcap.texts(module="Image")
    assert not logcap.texts(level="error")
    # The name's byte is written escaped: a log file in UTF-8 takes every line.
    for text in logcap.texts():
        text.encode("utf-8")


# Names that can be no file: the result a missing file gets, and a line that
# names it and says why; never a conversion failure.
NUL_NAMES = [
    ("setcfgfile", lambda p: Velkor.do_main("setcfgfile", rec(cfgfile=p)),
     "SetTopCfgFile failed, cfgfile(%s) not exist: its name holds a NUL byte"),
    ("LoadPara", lambda p: Tundrel.LoadPara(rec(cfgfile=p)),
     "LoadPara failed, cfgfile(%s) not exist: its name holds a NUL byte"),
    ("LoadPara, bytes", lambda p: Tundrel.LoadPara(rec(cfgfile=os.fsencode(p))),
     "LoadPara failed, cfgfile(%s) not exist: its name holds a NUL byte"),
]


@pytest.mark.parametrize("call, line", [c[1:] for c in NUL_NAMES], ids=[c[0] for c in NUL_NAMES])
def test_configuration_name_with_a_nul_byte(tmp_path, logcap, call, line):
    Tundrel.tLogMgr.ModLog("Para").setOn()
    good = tmp_path / "line.ini"
    good.write_text("[config]\n")
    name = str(good) + "\0.old"  # the part before the NUL names another file
    assert call(name) == Sendral.FileNotExistErr
    assert logcap.texts(level="error")[:1] == [line % name]
    assert Tundrel.GetTopCfgFile() is None


def test_a_configured_image_name_with_a_nul_byte(fresh_product_line, line_setup, logcap):
    """A NUL byte in an image path of the configuration: the burn ends with
    FileNotExistErr and the log names the path."""
    setup = line_setup()
    with open(setup.cfgfile, "rb") as f:
        text = f.read()
    bl = str(setup.files["bootloader"]).encode()
    with open(setup.cfgfile, "wb") as f:
        f.write(text.replace(b"blpath = " + bl, b"blpath = " + bl + b"\0.old"))
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    assert Velkor.do_main("burn", rec(lineid=0)) == Sendral.FileNotExistErr
    assert "genimghd failed, src bin body path: %s\0.old does not exist" % setup.files["bootloader"] in (
        logcap.texts(module="Image", level="error"))
