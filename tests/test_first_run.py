"""The README's first run: examples/first_run.py burns two simulated boards
in a child process through the installed tool, with its real pauses, and
reports every line burned. And a host that leaves while one of its daemon
threads is inside a command: the interpreter shuts down around the thread,
and the process still ends as the host ends it."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTING = os.path.join(ROOT, "testing")


def test_first_run_burns_every_line():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "first_run.py"), "--lines", "2"],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    results = re.findall(r"^line (\d) on \S+: result 0x0, in flash: bootloader yes, system yes", done.stdout, re.M)
    assert results == ["0", "1"]
    assert "all 2 lines burned" in done.stdout


# A host: loads the configuration of a line on a simulated board, starts a
# daemon thread that runs `command` over and over, and leaves 0.3 s later.
LEAVING_HOST = textwrap.dedent("""
    import os, sys, threading, time, types
    testing, work, command = sys.argv[1:]
    sys.path.insert(0, testing)
    import simboard, simline, Tundrel
    Tundrel.__file__ = os.path.join(work, "Tundrel.so")  # the configuration digest stays in `work`
    import Velkor

    pause = time.sleep
    time.sleep = lambda seconds: pause(min(seconds, 0.01))  # the protocol's pauses, cut short
    boards = simboard.BoardProcess(1, ctl_dir=os.path.join(work, "ctl"))
    setup = simline.write_lines(work, boards.devices, sizes=dict(system=1 << 20), externreset=boards.reset_command)
    assert Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", types.SimpleNamespace()) == 0
    fields = dict(genimghd=dict(imgtype="system"), burn=dict(lineid=0))[command]

    def run():
        while True:
            Velkor.do_main(command, types.SimpleNamespace(**fields))

    threading.Thread(target=run, daemon=True).start()
    pause(0.3)
""")


@pytest.mark.parametrize("command", ["genimghd", "burn"])
def test_host_leaves_while_a_daemon_thread_is_inside_a_command(tmp_path, command):
    runs = []
    for n in range(5):
        work = tmp_path / str(n)
        work.mkdir()
        runs.append(subprocess.Popen([sys.executable, "-c", LEAVING_HOST, TESTING, str(work), command],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True))
    for proc in runs:
        _, err = proc.communicate(timeout=30)
        assert proc.returncode == 0, err[-3000:]
        assert "terminate" not in err and "Fatal Python error" not in err
