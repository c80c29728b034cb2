"""Files as the operating system has them, through the host entry: a
configuration, an image, a key file, an efuse file or a memory file that is
no regular file ends its command at once and holds no other line, and a
line whose files sit in a folder whose name is not UTF-8 loads, makes its
heads, burns and makes its efuse files."""

import collections
import hashlib
import os
import struct
import types

import pytest

import Drevin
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


def test_efuse_files_in_a_folder_whose_name_is_not_utf8(tmp_path, kept_key_mode):
    """The schema, the description, the binary and the bootloader's key in a
    folder named in Latin-1, the names given as the interpreter makes them
    (os.fsdecode): "cfgtoxml" describes the key there and "efusegen" makes
    the binary of that description. Before, both raised UnicodeEncodeError
    out of do_main: the efuse tool handed lxml the name as text."""
    Tundrel.security.use_key_union = 0
    folder = os.path.join(os.fsencode(tmp_path), NOT_UTF8)
    cfgfile, _ = write_line(folder, ["/dev/ttyNONE0"])
    assert Velkor.do_main("setcfgfile", rec(cfgfile=cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    xsd, xml, out = (os.fsdecode(os.path.join(folder, name)) for name in (b"efuse.xsd", b"efuse.xml", b"efuse.bin"))
    with open(xsd, "w") as f:
        f.write(Drevin.SCHEMA)

    assert Velkor.do_main("cfgtoxml", rec(xsdfile=xsd, xmlfile=xml)) == 0
    assert Velkor.do_main("efusegen", rec(xsdfile=xsd, xmlfile=xml, outfile=out)) == 0
    key = Kovask.GetPubkey(None, os.path.join(folder, b"keys", b"bl_pub.pem"))
    with open(out, "rb") as f:
        assert f.read() == hashlib.sha256(key).digest()


# Names that can be no file: the result a missing file gets, and a line that
# names it (its NUL byte written "\\x00") and says why; never a conversion
# failure.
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
    assert logcap.texts(level="error")[:1] == [line % (str(good) + "\\x00.old")]
    assert testkit.raw_nul(logcap.texts()) == []
    assert Tundrel.GetTopCfgFile() is None


def test_a_configured_image_name_with_a_nul_byte(fresh_product_line, line_setup, logcap):
    """A NUL byte in an image path of the configuration: the burn ends with
    FileNotExistErr and the log names the path and says why."""
    setup = line_setup()
    with open(setup.cfgfile, "rb") as f:
        text = f.read()
    bl = str(setup.files["bootloader"]).encode()
    with open(setup.cfgfile, "wb") as f:
        f.write(text.replace(b"blpath = " + bl, b"blpath = " + bl + b"\0.old"))
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    assert Velkor.do_main("burn", rec(lineid=0)) == Sendral.FileNotExistErr
    assert ("genimghd failed, src bin body path: %s\\x00.old does not exist: its name holds a NUL byte"
            % setup.files["bootloader"]) in (
        logcap.texts(module="Image", level="error"))
    assert testkit.raw_nul(logcap.texts()) == []


# ---- files that the tool names to the platform modules ----
#
# The key module, the efuse tool and the agent's file operations open their
# files by name. Each role below, with a FIFO, /dev/zero, a directory or a
# socket in place of its file, or named by a FIFO's name with a NUL byte
# and more after it, ends its command at once with what a file of that role
# that cannot be read gets, and a line that names the file and says why;
# meanwhile a "getimginfo" (the reload gate and the image lock) completes.
# Before, a FIFO held the command in its open for good (with both locks,
# for a key file of "genimghd"), /dev/zero was read until memory ran out,
# and a directory or socket gave the code without the reason. A name with a
# NUL byte was taken for a missing file and handed over: the efuse tool
# opened the FIFO before the NUL and waited, a key file of the pair left
# the head unsigned, and the rest gave their code without the reason.

KINDS = ["fifo", "char device", "directory", "socket", specialfiles.NUL_NAME]
KIND_IDS = ["FIFO", "/dev/zero", "directory", "socket", "NUL name"]


@pytest.fixture
def kept_key_mode(monkeypatch):
    """The key mode and the combined key files, which a load keeps from one
    load to the next, go back to what they were when the test ends."""
    for name in ("use_key_union", "keyfile", "keyfilebl"):
        monkeypatch.setattr(Tundrel.security, name, getattr(Tundrel.security, name))


@pytest.fixture
def keyed_line(tmp_path, kept_key_mode):
    """make(union) writes the images and configuration of one line (its
    port never opened) with a [security] section whose key files all exist:
    the pairs and, for the union mode, a combined key file of each kind;
    then sets and loads it. Returns the set-up with `keys` (field -> path)."""

    def make(union=0):
        files = simline.write_lines(tmp_path / "line", ["/dev/ttyNONE0"])
        files.keys = add_keys(files, union)
        return files

    return make


def add_keys(files, union):
    """Key files of both kinds, the pairs and the combined ones, beside the
    configuration of `files` (simline's), in a [security] section added to
    it; the configuration is then set and loaded. Gives field -> path."""
    keys = {field: str(files.dir / (field + ".pem")) for field in
            ("privkeyfile", "pubkeyfile", "privkeyfilebl", "pubkeyfilebl", "keyfile", "keyfilebl")}
    for kind in ("", "bl"):
        assert Kovask.GenKeyPair(keys["privkeyfile" + kind], keys["pubkeyfile" + kind]) == 0
        assert Kovask.GenKeyUnion(keys["keyfile" + kind]) == 0
    with open(files.cfgfile, "a") as f:
        f.write("[security]\nhashtype = 1\nuse_key_union = %d\n" % union)
        f.write("".join("%s = %s\n" % kv for kv in keys.items()))
    assert Velkor.do_main("setcfgfile", rec(cfgfile=files.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    return keys


def rename_key(files, field, name):
    """The configuration of `files` (add_keys') names the key file `field`
    by `name` instead; it is loaded again."""
    with open(files.cfgfile, "rb") as f:
        text = f.read()
    line = ("%s = %s\n" % (field, files.keys[field])).encode()
    assert line in text
    with open(files.cfgfile, "wb") as f:
        f.write(text.replace(line, ("%s = %s\n" % (field, name)).encode()))
    assert Velkor.do_main("loadpara", rec()) == 0


def efuse_record(files, **fields):
    xsd, xml = files.dir / "efuse.xsd", files.dir / "efuse.xml"
    xsd.write_text(Drevin.SCHEMA)
    xml.write_text('<efuse><word index="0">0x1</word></efuse>')
    base = dict(xsdfile=str(xsd), xmlfile=str(xml), outfile=str(files.dir / "efuse.out"))
    base.update(fields)
    return rec(**base)


def signing(kind):
    return ("Image", "error", "GenImgHdBuf ECCInit %s failed, key file %%(path)s cannot be read: %%(why)s" % kind)


CARRIED = ("Image", "warning",
           "GenImgHdBuf GetPubkey: key file %(path)s cannot be read: %(why)s; the head's public key stays 0")


def named(cmd, field):
    return ("ZovuzOvo", "error", "%s failed, %s(%%(path)s) cannot be read: %%(why)s" % (cmd, field))


Role = collections.namedtuple("Role", "union field cmd record result line")
SYSTEM, BOOTLOADER = (lambda f, p: rec(imgtype="system")), (lambda f, p: rec(imgtype="bootloader"))

# The role of a file: use_key_union, the file's field, the command, its
# record (from the set-up and the file's path), the result and the line
# (log module, level, text). A signing key file of the pair or the combined
# one exists for the key presence test unless it is a directory: a
# directory leaves the head unsigned (result 0, no error line).
ROLES = {
    "system private key": Role(0, "privkeyfile", "genimghd", SYSTEM, "FileCheckErr", signing("appkey")),
    "system public key": Role(0, "pubkeyfile", "genimghd", SYSTEM, "FileCheckErr", signing("appkey")),
    "system combined key": Role(1, "keyfile", "genimghd", SYSTEM, "FileCheckErr", signing("appkey")),
    "bootloader private key": Role(0, "privkeyfilebl", "genimghd", BOOTLOADER, "FileCheckErr", signing("blkey")),
    "bootloader public key": Role(0, "pubkeyfilebl", "genimghd", BOOTLOADER, "FileCheckErr", signing("blkey")),
    "bootloader combined key": Role(1, "keyfilebl", "genimghd", BOOTLOADER, "FileCheckErr", signing("blkey")),
    "public key the bootloader head carries": Role(0, "pubkeyfile", "genimghd", BOOTLOADER, 0, CARRIED),
    "combined key the bootloader head carries": Role(1, "keyfile", "genimghd", BOOTLOADER, 0, CARRIED),
    "cfgtoxml bootloader public key": Role(0, "pubkeyfilebl", "cfgtoxml", lambda f, p: efuse_record(f),
                                           "FileNotExistErr", named("cfgtoxml", "pubkeyfilebl")),
    "cfgtoxml bootloader combined key": Role(1, "keyfilebl", "cfgtoxml", lambda f, p: efuse_record(f),
                                             "FileNotExistErr", named("cfgtoxml", "keyfilebl")),
    "cfgtoxml schema": Role(0, "xsdfile", "cfgtoxml", lambda f, p: efuse_record(f, xsdfile=p),
                            "FileNotExistErr", named("cfgtoxml", "xsdfile")),
    "efusegen schema": Role(0, "xsdfile", "efusegen", lambda f, p: efuse_record(f, xsdfile=p),
                            "FileNotExistErr", named("efusegen", "xsdfile")),
    "efusegen description": Role(0, "xmlfile", "efusegen", lambda f, p: efuse_record(f, xmlfile=p),
                                 "FileNotExistErr", named("efusegen", "xmlfile")),
    "genkeycsrc input": Role(0, "input", "genkeycsrc", lambda f, p: rec(input=p, output=str(f.dir / "key.c")),
                             "FileNotExistErr", named("genkeycsrc", "input")),
    "efusedump efuse binary": Role(
        0, "efusebin", "efusedump", lambda f, p: rec(lineid=0, efusebin=p), "FileNotExistErr",
        ("Thread0", "error", "QRVEFuseBurnDumpFile efusebin(%(path)s) cannot be read: %(why)s, dump fail. ")),
}


def head_of(path):
    with open(path, "rb") as f:
        head = Image.ImageHead()
        head.from_bytes(f.read())
    return head


@pytest.mark.parametrize("kind", KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("role", list(ROLES))
def test_a_file_named_to_a_platform_module_that_is_no_regular_file(keyed_line, logcap, role, kind):
    r = ROLES[role]
    files = keyed_line(r.union)
    path = files.keys.get(r.field, str(files.dir / ("special-" + r.field)))
    if os.path.exists(path):
        os.remove(path)
    specialfiles.make(kind, path)
    name = specialfiles.name(kind, path)
    if name != path and r.field in files.keys:
        rename_key(files, r.field, name)
    cmdargs = r.record(files, name)
    logcap.clear()
    fifo = specialfiles.fifo_of(kind, path)
    with specialfiles.memory_cap():
        call = specialfiles.Bounded(Velkor.do_main, r.cmd, cmdargs)
        other = specialfiles.Bounded(Velkor.do_main, "getimginfo", rec(imgtype="system"))
        call_in_time, other_in_time = specialfiles.settle(call, 10, fifo=fifo), specialfiles.settle(other, 10, fifo=fifo)
    assert call_in_time, "%s waited on %s" % (r.cmd, path)
    assert other_in_time, "getimginfo waited behind %s" % r.cmd
    assert other.outcome() == 0
    head = files.dir / ("%s_head.bin" % getattr(cmdargs, "imgtype", ""))
    module, level, text = r.line
    if kind == "directory" and module == "Image" and level == "error":
        # The key presence test takes a directory for no key file: the head is unsigned.
        assert call.outcome() == 0 and head_of(head).imgbody.ecdsasign == bytes(64)
        assert not logcap.texts(level="error")
        return
    assert call.outcome() == (getattr(Sendral, r.result) if isinstance(r.result, str) else r.result)
    assert text % dict(path=testkit.shown(name), why=specialfiles.reason(kind)) in logcap.texts(module=module,
                                                                                                level=level)
    assert testkit.raw_nul(logcap.texts()) == []
    if r.line == CARRIED:
        carried = head_of(head).imgbody
        assert carried.ecdsasign != bytes(64) and carried.pubkey == bytes(64)


# The files that a line command reads on the agent's behalf: refused when
# the agent runs, with the reason, while a burn on the other line goes on.
LINE_ROLES = {
    "efuseburn efuse binary": ("efuseburn", lambda p: rec(lineid=0, efusebin=p),
                               "QRVEFuseBurn  efusebin(%(path)s) cannot be read: %(why)s, burn fail. "),
    "memwrite data file": ("memwrite", lambda p: rec(lineid=0, memaddr=0x20000, wrdata=b"", memwrf=p),
                           "Write error, file %(path)s cannot be read: %(why)s."),
}


@pytest.mark.parametrize("kind", KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("role", list(LINE_ROLES))
def test_a_file_of_a_line_command_that_is_no_regular_file(line_setup, logcap, tmp_path, role, kind):
    cmd, record, line = LINE_ROLES[role]
    setup = line_setup(lines=2)
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    path = str(tmp_path / "special")
    specialfiles.make(kind, path)
    name, fifo = specialfiles.name(kind, path), specialfiles.fifo_of(kind, path)
    logcap.clear()
    with specialfiles.memory_cap():
        call = specialfiles.Bounded(Velkor.do_main, cmd, record(name))
        other = specialfiles.Bounded(Velkor.do_main, "burn", rec(lineid=1))
        call_in_time, other_in_time = specialfiles.settle(call, 20, fifo), specialfiles.settle(other, 20, fifo)
    assert call_in_time and other_in_time
    assert call.outcome() == Sendral.FileNotExistErr
    assert line % dict(path=testkit.shown(name), why=specialfiles.reason(kind)) in logcap.texts(module="Thread0",
                                                                                                level="error")
    assert testkit.raw_nul(logcap.texts()) == []
    assert other.outcome() == 0 and burned(setup.boards[1], setup.bodies)


# The files that a line command writes, named in the current folder: one
# that cannot be written ends the command with FileNotExistErr once the
# agent has answered, and a line names it and says why. Before, only the
# code said anything ("efuseread failed, ret=0x00000031"): a read-back name
# with a folder in it, whose prefix goes before the whole name, failed
# without a reason.
OUT_ROLES = {
    "efuseread read-back": ("efuseread", lambda p: rec(lineid=0, efuserbf=p), "line0_",
                            "QRVEFuseRead  efuserbf(%(path)s) cannot be written: %(why)s, read fail. "),
    "memread read-back": ("memread", lambda p: rec(lineid=0, memaddr=0x900000, memlen=16, memrbf=p), "",
                          "Read error, file %(path)s cannot be written: %(why)s."),
    "memread block read-back": ("memread",
                                lambda p: rec(lineid=0, memaddr=0x900000, memlen=16, memrbf=p, flhstep64k=1), "",
                                "FlhBlk64KRead error, file %(path)s cannot be written: %(why)s."),
}
# What is at the name: a folder that is not there, a directory, a FIFO that
# no one reads, or a FIFO's name with a NUL byte and more after it.
OUT_KINDS = {
    "no folder": (None, "sub/out.bin", "No such file or directory"),
    "directory": ("directory", "out", "is a directory"),
    "FIFO": ("fifo", "out", "is a FIFO that no one reads"),
    "NUL name": (specialfiles.NUL_NAME, "out", specialfiles.NUL_REASON),
}


@pytest.mark.parametrize("kind", list(OUT_KINDS))
@pytest.mark.parametrize("role", list(OUT_ROLES))
def test_a_file_of_a_line_command_that_cannot_be_written(line_setup, logcap, tmp_path, monkeypatch, role, kind):
    cmd, record, prefix, line = OUT_ROLES[role]
    made, given, why = OUT_KINDS[kind]
    setup = line_setup()
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    monkeypatch.chdir(tmp_path)
    if made:
        specialfiles.make(made, prefix + given)
        given = specialfiles.name(made, given)
    logcap.clear()
    assert Velkor.do_main(cmd, record(given)) == Sendral.FileNotExistErr
    assert line % dict(path=testkit.shown(prefix + given), why=why) in logcap.texts(module="Thread0", level="error")
    assert testkit.raw_nul(logcap.texts()) == []


@pytest.mark.parametrize("kind", ["fifo", "char device"], ids=["FIFO", "/dev/zero"])
@pytest.mark.parametrize("field, key_kind", [("privkeyfilebl", "blkey"), ("privkeyfile", "appkey"),
                                             ("pubkeyfile", "appkey")])
def test_a_burn_with_a_key_file_that_is_no_regular_file(line_setup, logcap, kept_key_mode, field, key_kind, kind):
    """The burn makes its heads under the image lock: a key file that is no
    regular file fails it at once with FileCheckErr, and the other line's
    burn of a flex image, which makes its head under the same lock, goes on.
    A FIFO as the system's public key is also the public key the bootloader
    head carries: that head keeps a zero key, with a warning. Before, the
    burn waited in the key module's open with the image lock held, and every
    line with it, or read /dev/zero until memory ran out."""
    setup = line_setup(lines=2, flex=(0,))
    path = add_keys(setup, 0)[field]
    os.remove(path)
    specialfiles.make(kind, path)
    logcap.clear()
    fifo = path if kind == "fifo" else None
    with specialfiles.memory_cap():
        burn = specialfiles.Bounded(Velkor.do_main, "burn", rec(lineid=0))
        flex = specialfiles.Bounded(Velkor.do_main, "burnone", rec(lineid=1, imgtype="flexfile0"))
        burn_in_time, flex_in_time = specialfiles.settle(burn, 20, fifo=fifo), specialfiles.settle(flex, 20, fifo=fifo)
    assert burn_in_time, "the burn waited on %s" % path
    assert flex_in_time, "the other line waited behind the burn"
    assert burn.outcome() == Sendral.FileCheckErr
    why = specialfiles.REASONS[kind]
    assert "GenImgHdBuf ECCInit %s failed, key file %s cannot be read: %s" % (key_kind, path, why) in (
        logcap.texts(module="Image", level="error"))
    assert flex.outcome() == 0
    assert setup.boards[1].flash.read(setup.burnaddr["flexfile0"], 4000) == setup.bodies["flexfile0"]
    if field == "pubkeyfile":
        assert CARRIED[2] % dict(path=path, why=why) in logcap.texts(module="Image", level="warning")


def test_a_public_key_file_that_holds_no_key(line_setup, logcap, kept_key_mode):
    """The public key the bootloader head carries, from a file that holds no
    key: as specified, the head keeps a zero public key and the burn gives
    0; a warning names the file and says why."""
    setup = line_setup()
    path = add_keys(setup, 0)["pubkeyfile"]
    with open(path, "w") as f:
        f.write("no key here\n")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0 and burned(setup.boards[0], setup.bodies)
    assert logcap.texts(module="Image", level="warning") == [
        "GenImgHdBuf GetPubkey: no public key in key file %s; the head's public key stays 0" % path]
    head = Velkor.GetGLImgInfoByType("bootloader").imghd.imgbody
    assert head.ecdsasign != bytes(64) and head.pubkey == bytes(64)


# The files that these commands write, which the platform module opens
# itself: a FIFO that no one reads, or a name with a NUL byte after the
# name of one, is refused at once with the result a file that cannot be
# written gets, and a line that names it and says why. Before, the module
# waited in its open for a reader for good, or was handed the name with the
# NUL byte.
WRITES = {
    "genkeycsrc output": ("genkeycsrc", "output", lambda f, p: rec(input=f.keys["pubkeyfile"], output=p)),
    "efusegen binary": ("efusegen", "outfile", lambda f, p: efuse_record(f, outfile=p)),
    "cfgtoxml description": ("cfgtoxml", "xmlfile", lambda f, p: efuse_record(f, xmlfile=p)),
}


@pytest.mark.parametrize("kind, why", [("fifo", "is a FIFO that no one reads"),
                                       (specialfiles.NUL_NAME, specialfiles.NUL_REASON)], ids=["FIFO", "NUL name"])
@pytest.mark.parametrize("role", list(WRITES))
def test_a_fifo_that_no_one_reads_as_a_file_to_write(keyed_line, logcap, role, kind, why):
    cmd, field, record = WRITES[role]
    files = keyed_line()
    path = str(files.dir / "out.fifo")
    specialfiles.make(kind, path)
    name = specialfiles.name(kind, path)
    logcap.clear()
    call = specialfiles.Bounded(Velkor.do_main, cmd, record(files, name))
    in_time = call.wait(10)
    if not in_time:
        specialfiles.release_fifo_writers(path, lambda: not call.thread.is_alive())
        call.wait(10)
    assert in_time, "%s waited for a reader of %s" % (cmd, path)
    assert call.outcome() == Sendral.FileNotExistErr
    assert "%s failed, %s(%s) cannot be written: %s" % (cmd, field, testkit.shown(name), why) in (
        logcap.texts(module="ZovuzOvo", level="error"))
    assert testkit.raw_nul(logcap.texts()) == []


def test_a_fifo_that_someone_reads_gets_the_whole_file(keyed_line):
    """A FIFO with a reader is written as a file would be: the reader gets
    the whole efuse binary and then its end."""
    files = keyed_line()
    path = str(files.dir / "out.fifo")
    os.mkfifo(path)
    # The reader holds its end open before the command starts; the binary
    # fits the FIFO's buffer, so it is read once the command has returned.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert Velkor.do_main("efusegen", efuse_record(files, outfile=path)) == 0
        got = b""
        while True:
            piece = os.read(fd, 4096)
            if not piece:        # the end: every writer has closed it
                break
            got += piece
    finally:
        os.close(fd)
    assert got == struct.pack("<8I", 1, 0, 0, 0, 0, 0, 0, 0)
