"""The command line: the parser and its defaults, the load before the
subcommand, line subcommands through the host command entry, exit statuses,
and the console script run as an operator runs it."""

import os
import re
import sys
import types

import pytest

import Sendral
import testkit
import Velkor


@pytest.fixture
def cli(monkeypatch):
    """run(*argv) runs Velkor.main() in this process with those arguments;
    gives its result, or the SystemExit status of the parser."""

    def run(*argv):
        monkeypatch.setattr(sys, "argv", ["velkor"] + list(argv))
        try:
            return Velkor.main()
        except SystemExit as exc:
            return ("exit", exc.code)

    return run


@pytest.fixture
def capture(monkeypatch):
    """Replaces module functions by ones that keep the record they get."""
    seen = {}

    def put(name, result=0):
        def f(*args):
            seen[name] = args
            return result

        monkeypatch.setattr(Velkor, name, f)

    put.seen = seen
    return put


def test_no_subcommand_prints_help_and_exits_1(cli, capsys):
    assert cli() == ("exit", 1)
    out = capsys.readouterr().out
    assert out.startswith("usage: Velkor") and "Run flash -h for additional help" in out
    assert not hasattr(Velkor.tProductLine, "args")  # nothing loaded


def test_global_options_and_the_load(fresh_product_line, line_setup, cli, capture):
    setup = line_setup()
    capture("genimghd")
    assert cli("--cfgfile", setup.cfgfile, "-b", "0x1c200", "--lineid", "3", "-v", "2", "genimghd", "system") == 0
    (args,) = capture.seen["genimghd"]
    assert args is fresh_product_line.args and args.operation == "genimghd" and args.imgtype == "system"
    assert (args.port, args.lineid, args.verbose, args.skipconnect) == ("COM1", 3, 2, 0)
    assert args.baud == 115200 and args.agskip == 0  # both from the configuration
    assert [r.imgtype for r in Velkor.imglist] == ["agentboot", "bootloader", "system"]

    assert cli("--cfgfile", setup.cfgfile, "--skipconnect", "1", "-p", "COM9", "genimghd", "system") == 0
    (args,) = capture.seen["genimghd"]
    assert (args.agskip, args.port) == (1, "COM9")


@pytest.mark.parametrize("argv, fields", [
    (["efusegen"], dict(xsdfile="efuse_config.xsd", xmlfile="efuse_config.xml", outfile="efuse_config.bin")),
    (["efusegen", "-s", "a.xsd", "-m", "b.xml", "-o", "c.bin"], dict(xsdfile="a.xsd", xmlfile="b.xml", outfile="c.bin")),
    (["genkeycsrc"], dict(input="", output="VerifyKeyFile.c")),
    (["genkey", "p.pem", "q.pem"], dict(gprivkeyfile="p.pem", gpubkeyfile="q.pem")),
])
def test_subcommand_arguments_and_defaults(line_setup, cli, capture, argv, fields):
    setup = line_setup()
    capture(argv[0], 0x31)
    assert cli("--cfgfile", setup.cfgfile, *argv) == 0x31
    (args,) = capture.seen[argv[0]]
    assert {k: getattr(args, k) for k in fields} == fields


@pytest.mark.parametrize("argv", [
    ["--baud", "fast", "list_com"],
    ["flasherase", "0x100000000", "10"],
    ["genimghd"],
    ["genkey", "only-one.pem"],
    ["nosuch"],
])
def test_parser_usage_errors(cli, capsys, argv):
    assert cli(*argv) == ("exit", 2)
    assert "usage:" in capsys.readouterr().err


@pytest.mark.parametrize("numbers", [["80000", "-10"], ["-80000", "10"], ["-1", "0"]])
def test_flasherase_refuses_a_negative_number_before_anything_is_loaded(fresh_product_line, line_setup, cli, capture,
                                                                        capsys, numbers):
    """A negative address or length of "flasherase" is an invalid value of
    the parser, as a number that does not convert is: status 2, and no
    configuration is loaded. Before, "flasherase 80000 -10" erased nothing
    and ended with status 0."""
    setup = line_setup()
    capture("do_main")
    assert cli("--cfgfile", setup.cfgfile, "flasherase", *numbers) == ("exit", 2)
    err = capsys.readouterr().err
    assert "usage:" in err and "invalid StringToInt value: '-" in err
    assert not hasattr(fresh_product_line, "args") and "do_main" not in capture.seen


def test_configuration_file_problems_end_before_the_command(fresh_product_line, cli, capture, tmp_path):
    capture("genimghd")
    assert cli("--cfgfile", str(tmp_path / "none.ini"), "genimghd", "system") == Sendral.FileNotExistErr
    bad = tmp_path / "bad.ini"
    bad.write_text("[config\n")
    assert cli("--cfgfile", str(bad), "genimghd", "system") not in (0, None)
    assert "genimghd" not in capture.seen


@pytest.mark.parametrize("argv, cmd, fields", [
    (["burn"], "burn", dict(lineid=0)),
    (["burn", "--lineid", "1"], "burn", dict(lineid=1)),
    (["--lineid", "1", "burnag", "--lineid", "0"], "burnag", dict(lineid=0)),
    (["--lineid", "1", "-p", "/dev/other", "burnone", "flexfile2"], "burnone",
     dict(lineid=1, imgtype="flexfile2", cli_flag=1, cli_port="/dev/other")),
    (["burnag"], "burnag", dict(lineid=0)),
    (["flasherase", "1000", "0x2000"], "flasherase", dict(lineid=0, memaddr=0x1000, memlen=0x2000)),
    (["flasherase", "0", "-0"], "flasherase", dict(lineid=0, memaddr=0, memlen=0)),
    (["efuseburn", "e.bin"], "efuseburn", dict(lineid=0, efusebin="e.bin")),
    (["efuseread"], "efuseread", dict(lineid=0, efuserbf="efuse_rbf.bin")),
])
def test_line_subcommands_run_through_do_main(line_setup, cli, capture, argv, cmd, fields):
    setup = line_setup(lines=2)
    capture("do_main", Sendral.LineBusyError)
    assert cli("--cfgfile", setup.cfgfile, *argv) == Sendral.LineBusyError
    name, record = capture.seen["do_main"]
    assert name == cmd and vars(record) == fields


@pytest.mark.parametrize("result, status", [(0, None), (None, None), (0x55, 0x55), (0xFF, 0xFF), (0x100, 1),
                                            (0x1234, 1), (-3, 1)])
def test_exit_status_follows_the_result(monkeypatch, result, status):
    monkeypatch.setattr(Velkor, "main", lambda: result)
    if status is None:
        assert Velkor._main() is None
    else:
        with pytest.raises(SystemExit) as exc:
            Velkor._main()
        assert exc.value.code == status


def test_fatal_error_is_logged_and_exits_2(monkeypatch, logcap):
    def main():
        raise Velkor.FatalError("no usable port")

    monkeypatch.setattr(Velkor, "main", main)
    with pytest.raises(SystemExit) as exc:
        Velkor._main()
    assert exc.value.code == 2
    assert logcap.texts("ZovuzOvo", "critical") == ["\n A fatal error occurred: no usable port"]

    def other():
        raise KeyError("x")

    monkeypatch.setattr(Velkor, "main", other)
    with pytest.raises(KeyError):
        Velkor._main()


def test_genkey_failure_is_one_fatal_line(monkeypatch, line_setup, logcap):
    """The key generator fails by its exception: the command line ends with
    exit status 2 and the fatal-error line, not a traceback."""
    import Kovask

    def fail(priv, pub):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(Kovask, "GenKeyPair", fail)
    monkeypatch.setattr(sys, "argv", ["velkor", "--cfgfile", line_setup().cfgfile, "genkey", "p.pem", "q.pem"])
    with pytest.raises(SystemExit) as exc:
        Velkor._main()
    assert exc.value.code == 2
    assert logcap.texts("ZovuzOvo", "critical") == [
        "\n A fatal error occurred: genkey: [Errno 28] No space left on device"]


# ---- the console script ----

def test_console_script_help_and_fatal_error(script, line_setup):
    done = script()
    assert done.returncode == 1 and "usage: Velkor" in done.stdout and "genkeycsrc" in done.stdout
    setup = line_setup()
    done = script("--cfgfile", setup.cfgfile, "list_com", VELKOR_TEST_FATAL="board table gone")
    assert done.returncode == 2
    assert "A fatal error occurred: board table gone" in done.stderr


def test_console_script_offline_commands(script, line_setup, tmp_path):
    import Drevin

    setup = line_setup()
    cfg = ["--cfgfile", setup.cfgfile]
    done = script(*cfg, "list_com")
    assert done.returncode == 0 and "useful serial port list" in done.stderr

    assert script(*cfg, "genkey", "priv.pem", "pub.pem").returncode == 0
    key = (tmp_path / "priv.pem").read_bytes()
    assert b"PRIVATE KEY" in key
    again = script(*cfg, "genkey", "priv.pem", "pub.pem")      # refused: the key stays
    assert again.returncode == 2 and "Traceback" not in again.stderr
    assert "A fatal error occurred: genkey: " in again.stderr and "priv.pem" in again.stderr
    assert (tmp_path / "priv.pem").read_bytes() == key
    assert script(*cfg, "genkeycsrc", "--input", "pub.pem", "--output", "key.c").returncode == 0
    assert "ecc_pubkey[64]" in (tmp_path / "key.c").read_text()
    failed = script(*cfg, "genkeycsrc", "--input", "none.pem")
    assert failed.returncode == Sendral.FileNotExistErr
    assert "genkeycsrc failed, input(none.pem) cannot be read: No such file or directory" in failed.stderr
    failed = script(*cfg, "genkeycsrc")                         # no input named
    assert failed.returncode == Sendral.FileNotExistErr
    assert "genkeycsrc failed, input() cannot be read: the name is empty" in failed.stderr

    assert script(*cfg, "genimghd", "bootloader").returncode == 0
    assert (setup.dir / "bootloader_head.bin").stat().st_size == 272
    assert script(*cfg, "genimghd", "flexfile4").returncode == Sendral.UnknownImageError

    (tmp_path / "efuse_config.xsd").write_text(Drevin.SCHEMA)
    (tmp_path / "efuse_config.xml").write_text('<efuse><word index="1">0x2</word></efuse>')
    assert script(*cfg, "efusegen").returncode == 0
    assert (tmp_path / "efuse_config.bin").read_bytes()[4:8] == b"\x02\x00\x00\x00"
    (tmp_path / "efuse_config.xml").write_text('<efuse><word index="8">0x2</word></efuse>')
    assert script(*cfg, "efusegen").returncode == Sendral.FileCheckErr


def test_console_script_burns_a_simulated_board(script, sim_boards, line_setup):
    """"velkor burn" on a board behind a pseudo-terminal, reset by the
    external reset program (the console script's ports have no reset lines
    to the board): exit status 0 with the images in flash; a failing burn
    ends with its code."""
    board = sim_boards()
    setup = line_setup(boards=[board], externreset=board.reset_command())
    done = script("--cfgfile", setup.cfgfile, "burn")
    assert done.returncode == 0, done.stderr[-2000:]
    assert board.flash.read(0, len(setup.bodies["bootloader"])) == setup.bodies["bootloader"]
    assert board.flash.read(0x80000, len(setup.bodies["system"])) == setup.bodies["system"]
    assert board.extern_calls and board.extern_calls[-1]["cfgfile"] == setup.cfgfile

    board.extern_exit = 3  # the reset program fails
    done = script("--cfgfile", setup.cfgfile, "burn", "--lineid", "0")
    assert done.returncode == 3
    assert "burn failed, ret=0x00000003" in done.stderr


@pytest.mark.parametrize("text, burned_at", [
    ("0x100000", None),
    ("100000h", None),
    ("abc", None),
    ("-1", None),
    ("4294967296", None),
    ("0", 0),        # the bound: taken as written
])
def test_console_script_burns_nothing_after_a_refused_system_burn_address(script, sim_boards, line_setup,
                                                                           text, burned_at):
    """"velkor --cfgfile ... burn" with a [system] burnaddr that is no decimal
    address within 32 bits: exit status FileCheckErr (0x32) after the load's
    error line, and the board is never touched. Before, the burn wrote the
    system image at 0 over the bootloader and exited with 0. An address
    written as such is burned there."""
    board = sim_boards()
    setup = line_setup(boards=[board], externreset=board.reset_command())
    setup.write_system_burnaddr(text)
    done = script("--cfgfile", setup.cfgfile, "burn")
    system = setup.bodies["system"]
    if burned_at is not None:
        assert done.returncode == 0, done.stderr[-2000:]
        assert board.flash.read(burned_at, len(system)) == system
        return
    assert done.returncode == Sendral.FileCheckErr
    assert ("invalid config, [system] burnaddr = %s: the burn address is a decimal number from 0 to 4294967295"
            % text) in done.stderr.splitlines()
    assert board.extern_calls == [] and board.flash.read(0, 0x100000) == b"\xff" * 0x100000


def test_console_script_in_a_folder_whose_name_is_not_utf8(script, sim_boards, tmp_path):
    """An operator's configuration, images and head files in a folder named
    in Latin-1, given on the command line as the shell passes such a name
    (its bytes): "genimghd" writes the head beside its image at the same
    bytes, and "burn" burns the board, its external reset program getting
    the configuration's name as the same bytes. Before, the run printed a
    traceback (pybind11's "Unable to cast Python instance of type <class
    'str'> to C++ type '?'") and exited with 1."""
    import simline

    board = sim_boards()
    folder = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    os.mkdir(folder)
    bodies = {}
    for seed, imgtype in enumerate(["agentboot", "bootloader", "system"]):
        bodies[imgtype] = simline.body(seed + 1, simline.SIZES[imgtype])
        with open(os.path.join(folder, imgtype.encode() + b".bin"), "wb") as f:
            f.write(bodies[imgtype])
    text = ["[config]", "line_0_com = %s" % board.device,
            "[agentboot]", "agpath = agentboot.bin", "[bootloader]", "blpath = bootloader.bin",
            "[system]", "syspath = system.bin", "burnaddr = %d" % simline.SYSTEM_ADDR,
            "[control]", "externreset = %s" % board.reset_command(), "msg_waittime = 2"]
    cfgfile = os.path.join(folder, b"line.ini")
    with open(cfgfile, "wb") as f:
        f.write(("\n".join(text) + "\n").encode())
    name = os.fsdecode(cfgfile)  # what the interpreter makes of those bytes; subprocess passes them back

    done = script("--cfgfile", name, "genimghd", "system")
    assert done.returncode == 0, done.stderr[-2000:]
    with open(os.path.join(folder, b"system_head.bin"), "rb") as f:
        assert len(f.read()) == 272
    done = script("--cfgfile", name, "burn")
    assert done.returncode == 0, done.stderr[-2000:]
    assert board.flash.read(0, len(bodies["bootloader"])) == bodies["bootloader"]
    assert board.flash.read(simline.SYSTEM_ADDR, len(bodies["system"])) == bodies["system"]
    assert board.extern_calls and board.extern_calls[-1]["cfgfile"] == name


# ---- the README's log samples, against the console script ----

ROOT = os.path.dirname(testkit.README)
STAMPED = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} Travim\.%s %s "


def sample_pattern(line, *texts):
    """A README sample line as a pattern: its time stamp, thread ident and
    the given example texts stand for whatever the run wrote there."""
    pattern = re.escape(line)
    for text in texts:
        pattern = pattern.replace(re.escape(text), ".+")
    pattern = re.sub(r"\\\[\d+\\\]", r"\\[\\d+\\]", pattern)
    return re.sub(r"\d{4}\\-\d\d\\-\d\d\\ \d\d:\d\d:\d\d,\d{3}", r"[-0-9 :,]+", pattern) + "$"


def test_console_script_logs_as_the_readme_samples_show(script, tmp_path):
    """What the command line writes, as the README quotes it: every run
    starts with the import's "init" line, stamped with time, logger and
    level; the lines after the configuration file was taken are the message
    alone; a --cfgfile that does not exist ends the run with a stamped
    error line; a refused line number ends with its "failed" line, and no
    "ProcessEnd" follows."""
    init = STAMPED % ("ZovuzOvo", "INFO") + "init$"

    done = script("list_com")               # no --cfgfile
    lines = done.stderr.splitlines()
    sample = testkit.readme_block("$ .venv/bin/velkor list_com\n")
    site = "/home/you/velkor/.venv/lib/python3.11/site-packages"
    assert done.returncode == Sendral.FileNotExistErr
    assert len(lines) == len(sample) and re.match(init, lines[0])
    for line, shown in zip(lines, sample):
        assert re.match(sample_pattern(shown, site), line.rstrip()), (line, shown)

    missing = str(tmp_path / "nosuch.ini")
    done = script("--cfgfile", missing, "burn")
    lines = done.stderr.splitlines()
    assert done.returncode == Sendral.FileNotExistErr and len(lines) == 2 and re.match(init, lines[0])
    assert re.match(STAMPED % ("Para", "ERROR") + re.escape("SetTopCfgFile failed, cfgfile(%s) not exist" % missing)
                    + "$", lines[1])

    (command,) = testkit.readme_block("two lines of `examples/line.ini`,\n")
    argv = command.split()
    assert argv[:3] == [".venv/bin/velkor", "--cfgfile", "examples/line.ini"]
    done = script("--cfgfile", os.path.join(ROOT, "examples", "line.ini"), *argv[3:])
    lines = done.stderr.splitlines()
    assert done.returncode == Sendral.LineNoNumError and re.match(init, lines[0])
    assert not any(re.match(r"\d{4}-", line) for line in lines[1:])
    assert "ProcessEnd" not in done.stderr
    sample = testkit.readme_block("burn --lineid 5\n\nends so:\n")
    assert len(sample) == 2
    for line, shown in zip(lines[-2:], sample):
        assert re.match(sample_pattern(shown), line), (line, shown)
