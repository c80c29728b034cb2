"""The README's first run: examples/first_run.py burns two simulated boards
in a child process through the installed tool, with its real pauses, and
reports every line burned. And hosts that leave while their daemon threads
are inside commands: the interpreter shuts down around the threads, and the
process still ends as the host ends it."""

import os
import re
import subprocess
import sys

import leavinghost
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_first_run_burns_every_line():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "first_run.py"), "--lines", "2"],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    results = re.findall(r"^line (\d) on \S+: result 0x0, in flash: bootloader yes, system yes", done.stdout, re.M)
    assert results == ["0", "1"]
    assert "all 2 lines burned" in done.stdout


# Hosts that leave while their daemon threads are inside commands
# (testing/leavinghost.py): the interpreter shuts down around the threads,
# and every process still ends as its host ends it, with status 0 and no
# "terminate" or "Fatal Python error". A crash in one run of twenty fails
# the 60 runs of a workload with a likelihood of 95 %; the key generation
# loop and the mixed workload crashed in about half of their runs before
# the calls into the interpreter were gated. bench/shutdown_stress.py runs
# the long stress.
@pytest.mark.timeout(600)
@pytest.mark.parametrize("workload, runs", [("genkey", 60), ("mixed", 60), ("burn", 20)])
def test_host_leaves_while_daemon_threads_are_inside_commands(workload, runs):
    outcomes, failures = leavinghost.run_many(workload, runs, parallel=min(8, os.cpu_count() or 1))
    assert outcomes == {"ok": runs}, "%s\n%s" % (dict(outcomes), failures[:1])
