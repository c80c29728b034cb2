"""The README's first run: examples/first_run.py burns two simulated boards
in a child process through the installed tool, with its real pauses, and
reports every line burned."""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_first_run_burns_every_line():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "first_run.py"), "--lines", "2"],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    results = re.findall(r"^line (\d) on \S+: result 0x0, in flash: bootloader yes, system yes", done.stdout, re.M)
    assert results == ["0", "1"]
    assert "all 2 lines burned" in done.stdout
