"""A host that leaves while its daemon threads are inside the tool's commands,
and a runner of many such hosts in parallel child processes.

    python testing/leavinghost.py WORKLOAD WORKDIR SEED

runs one host (the child): it starts the daemon threads of WORKLOAD, lets them
work for a random 0.1 to 0.9 s (drawn from SEED) and returns from its main
thread, so that the interpreter shuts down around threads that are inside
Velkor's C++. The workloads:

- "genkey": one thread runs do_main("genkey") over and over with a host Kovask
  of this file whose key generator runs Python code for a while;
- "burn": 1 to 4 threads burn lines on simulated boards, one line each;
- "mixed": burns on 1 to 3 lines beside threads of offline commands
  ("genkey", "genimghd", "getimginfo", "setcfgfile") and a status poller.

`run_many(workload, runs, parallel)` runs that many hosts, `parallel` at a
time, and gives a collections.Counter of their outcomes ("ok", "exit N",
"signal NAME") and a list of the failed runs' standard error. The tests and
bench/shutdown_stress.py use it. Nothing here depends on pytest.
"""

import collections
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = ("genkey", "burn", "mixed")


# ---- the child: one host ----

def _host_kovask(work):
    """A host's own Kovask: key generation that runs Python code for a while
    (a few milliseconds of arithmetic) before it writes two small files."""
    mod = types.ModuleType("Kovask")

    def spin():
        total = 0
        for i in range(20000):
            total += i * i % 7
        return total

    def GenKeyPair(privkeyfile, pubkeyfile):
        for path in (privkeyfile, pubkeyfile):
            with open(path, "w") as f:
                f.write(str(spin()))

    def GenKeyUnion(keyfile):
        GenKeyPair(keyfile, keyfile + ".pub")

    mod.GenKeyPair = GenKeyPair
    mod.GenKeyUnion = GenKeyUnion
    return mod


def _forever(work):
    def loop():
        while True:
            work()
    return loop


def host_main(workload, workdir, seed):
    rng = random.Random(seed)
    sys.path.insert(0, HERE)
    if workload in ("genkey", "mixed"):
        sys.modules["Kovask"] = _host_kovask(workdir)
    import simboard
    import simline
    import Tundrel
    Tundrel.__file__ = os.path.join(workdir, "Tundrel.so")  # the configuration digest stays in `workdir`
    import Velkor

    pause = time.sleep
    time.sleep = lambda seconds: pause(min(seconds, 0.01))  # the protocol's pauses, cut short
    lines = {"genkey": 0, "burn": rng.randint(1, 4), "mixed": rng.randint(1, 3)}[workload]
    boards = simboard.BoardProcess(max(lines, 1), ctl_dir=os.path.join(workdir, "ctl"))
    setup = simline.write_lines(workdir, boards.devices, sizes=dict(system=1 << 18),
                                externreset=boards.reset_command)
    assert Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", types.SimpleNamespace()) == 0

    keys = iter(range(1 << 30))

    def genkey():
        n = next(keys)
        Velkor.do_main("genkey", types.SimpleNamespace(privkeyfile=os.path.join(workdir, "k%d.pem" % n),
                                                      pubkeyfile=os.path.join(workdir, "k%d.pub" % n)))

    def poll():
        for line in range(lines):
            for slot in range(3):
                Velkor.GetLineDldStat(line, slot)
                Velkor.GetDLDProcSize(line, slot)
            Velkor.GetLineDetStat(line)

    work = []
    if workload == "genkey":
        work.append(genkey)
    for line in range(lines):
        work.append(lambda line=line: Velkor.do_main("burn", types.SimpleNamespace(lineid=line)))
    if workload == "mixed":
        work += [genkey, poll,
                 lambda: Velkor.do_main("genimghd", types.SimpleNamespace(imgtype="system")),
                 lambda: Velkor.do_main("getimginfo", types.SimpleNamespace(imgtype="bootloader")),
                 lambda: Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=setup.cfgfile))]
    for w in work:
        threading.Thread(target=_forever(w), daemon=True).start()
    pause(rng.uniform(0.1, 0.9))
    # The boards' process ends with its pipes; the host leaves at once.


# ---- the parent: many hosts ----

def _outcome(returncode):
    if returncode == 0:
        return "ok"
    if returncode < 0:
        try:
            return "signal " + signal.Signals(-returncode).name
        except ValueError:
            return "signal %d" % -returncode
    return "exit %d" % returncode


def run_many(workload, runs, parallel=8, python=None, first_seed=0, timeout=60):
    """Runs `runs` hosts of `workload`, `parallel` at a time, with the
    interpreter `python` (this one by default). Gives (Counter of outcomes,
    list of (seed, outcome, the end of standard error) of the runs that did
    not end with status 0 and a clean standard error)."""
    outcomes = collections.Counter()
    failures = []
    seeds = iter(range(first_seed, first_seed + runs))
    lock = threading.Lock()
    errors = []

    def one(seed, folder):
        work = os.path.join(folder, str(seed))
        os.mkdir(work)
        proc = subprocess.Popen([python or sys.executable, os.path.abspath(__file__), workload, work, str(seed)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace")
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            return "hung", err
        outcome = _outcome(proc.returncode)
        if outcome == "ok" and ("terminate" in err or "Fatal Python error" in err):
            outcome = "ok but " + ("terminate" if "terminate" in err else "Fatal Python error")
        return outcome, err

    def worker(folder):
        try:
            while True:
                with lock:
                    seed = next(seeds, None)
                if seed is None:
                    return
                outcome, err = one(seed, folder)
                with lock:
                    outcomes[outcome] += 1
                    if outcome != "ok":
                        failures.append((seed, outcome, err[-3000:]))
        except BaseException as exc:  # collected: a runner thread must not fail unseen
            with lock:
                errors.append(exc)

    with tempfile.TemporaryDirectory(prefix="leave-") as folder:
        threads = [threading.Thread(target=worker, args=(folder,)) for _ in range(parallel)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    if errors:
        raise errors[0]
    return outcomes, failures


if __name__ == "__main__":
    host_main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
