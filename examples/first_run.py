#!/usr/bin/env python3
"""A first run without a board: burn simulated boards through the host entry.

    .venv/bin/python examples/first_run.py [--lines N]

Starts N simulated boards (testing/simboard.py's boot ROM, agent and flash) on
pseudo-terminals in a child process; they are reset through the external
reset program, since the tool's plain serial ports have no reset lines that
reach a board in another process. Writes the agent, bootloader and system
images and the configuration of one line per board into a new folder in
/tmp, sets and loads the configuration through `do_main`, burns every line
from its own host thread while a status thread prints each line's state and
progress, then prints one result line per line: the burn's result code and
whether the board's flash now holds the bootloader and system images (the
board process compares its flash with the bodies' SHA-256). Exits 1 when a
line failed, and then keeps the folder with the tool's log.

The protocol's own pauses (the reset program's, 2 s before the agent is
synchronised, 0.15 s after each 64 KiB transfer) are real here, so a run
takes some seconds.
"""

import argparse
import hashlib
import logging
import os
import shutil
import sys
import tempfile
import threading
import time
import types

# The test kit (simulated boards, line files, image records) is the clone's
# testing/ folder, found from this script's own place in it.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import simboard  # noqa: E402
import simline  # noqa: E402
from velkor_standins import platform_module  # noqa: E402

Sendral = platform_module("Sendral")

SIZES = dict(agentboot=24 * 1024, bootloader=48 * 1024, system=320 * 1024)
SLOTS = ("agentboot", "bootloader", "system")       # slots 0, 1 and 2 of the status functions
STATES = {value: name for name, value in vars(Sendral).items() if name.startswith("gdld")}
BURNED = ("bootloader", "system")                    # what "burn" puts into flash


def import_velkor(logfile):
    """Imports the tool with its log going to `logfile`: a handler on the
    log manager's logger before the import keeps the default one on
    standard error away."""
    handler = logging.FileHandler(logfile)
    handler.setFormatter(logging.Formatter("%(asctime)s %(name)s %(levelname)s %(message)s"))
    logging.getLogger("Travim").addHandler(handler)
    import Velkor
    return Velkor


def line_status(Velkor, lineid):
    """One line's state, slot by slot, and its progress, as a host reads them."""
    states = "  ".join("%s:%-13s" % (slot, STATES.get(Velkor.GetLineDldStat(lineid, slot_id), "-"))
                       for slot_id, slot in enumerate(SLOTS))
    done, total = Velkor.GetDLDProcSize(lineid), Velkor.GetDLDTotalSize(lineid)
    return "line %d  %s %4d/%d KiB" % (lineid, states, done // 1024, total // 1024)


def burn_lines(Velkor, cfgfile, lines, show=None, every=1.0):
    """Sets and loads `cfgfile`, then burns lines 0 to lines-1, each from its
    own host thread, while a status thread polls every line each `every`
    seconds and hands the texts to `show` (when given). Returns the
    (result, seconds) of each line; an exception that escaped do_main is
    the result."""
    if Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=cfgfile)) != 0:
        raise SystemExit("the configuration file %s was refused" % cfgfile)
    ret = Velkor.do_main("loadpara", types.SimpleNamespace())
    if ret != 0:
        raise SystemExit("loading the configuration failed (0x%x)" % ret)
    results = [None] * lines
    ended = [threading.Event() for _ in range(lines)]

    def burn(lineid):
        start = time.monotonic()
        try:
            ret = Velkor.do_main("burn", types.SimpleNamespace(lineid=lineid))
        except BaseException as exc:  # noqa: BLE001 - reported as the line's result
            ret = exc
        results[lineid] = (ret, time.monotonic() - start)
        ended[lineid].set()

    finished = threading.Event()

    def watch():
        start = time.monotonic()
        while not finished.wait(every):
            texts = [line_status(Velkor, n) for n in range(lines)]
            if show:
                for text in texts:
                    show("%5.1f s  %s" % (time.monotonic() - start, text))

    watcher = threading.Thread(target=watch, name="status")
    burners = [threading.Thread(target=burn, args=(n,), name="line%d" % n) for n in range(lines)]
    watcher.start()
    try:
        for t in burners:
            t.start()
        for e in ended:
            e.wait()
    except KeyboardInterrupt:
        # A host leaves only once its lines' commands have ended: the tool's
        # threads must not run on while the interpreter shuts down. (Events,
        # not Thread.join: an interrupted join takes the thread for ended.)
        print("interrupted; waiting for the lines to end", file=sys.stderr, flush=True)
        for e in ended:
            e.wait()
        raise
    finally:
        finished.set()
        watcher.join()
    return results


def in_flash(boards, lineid, setup, imgtype):
    """Whether board `lineid` holds the image's body at its burn address."""
    body = setup.bodies[imgtype]
    digest = boards.flash_sha256(lineid, setup.burnaddr.get(imgtype, 0), len(body))
    return digest == hashlib.sha256(body).hexdigest()


def run(lines, work, pace=False, baud=115200, agbaud=921600, sizes=SIZES, show=None):
    """One run in the folder `work`: `lines` boards in a child process, their
    files, the burn of every line and the check of every board's flash.
    Returns a namespace: `setup` (simline's), `devices`, `results` (as
    burn_lines), `in_flash` (per line: image type -> bool), `wall` and
    `cpu` (seconds of the burns, wall clock and this process's CPU time)."""
    Velkor = import_velkor(os.path.join(work, "velkor.log"))
    with simboard.BoardProcess(lines, ctl_dir=os.path.join(work, "ctl"), pace=pace) as boards:
        setup = simline.write_lines(work, boards.devices, sizes=sizes, baud=baud, agbaud=agbaud,
                                    externreset=boards.reset_command)
        wall, cpu = time.monotonic(), time.process_time()
        results = burn_lines(Velkor, setup.cfgfile, lines, show)
        wall, cpu = time.monotonic() - wall, time.process_time() - cpu
        flash = [{t: in_flash(boards, n, setup, t) for t in BURNED} for n in range(lines)]
        stopped = boards.stop()
    if stopped != 0:
        raise SystemExit("the simulated boards failed (exit status %d)" % stopped)
    return types.SimpleNamespace(setup=setup, devices=boards.devices, results=results, in_flash=flash,
                                 wall=wall, cpu=cpu)


def line_ok(result, flash):
    return result[0] == 0 and all(flash.values())


def main(argv=None):
    p = argparse.ArgumentParser(description="Burn simulated boards through the host entry: a first run "
                                            "without a board.")
    p.add_argument("--lines", type=int, default=2, help="number of lines, one simulated board each (default 2)")
    a = p.parse_args(argv)
    if not 1 <= a.lines <= Sendral.gMaxLineNum:
        p.error("--lines takes 1 to %d" % Sendral.gMaxLineNum)
    work = tempfile.mkdtemp(prefix="velkor-first-run-")
    print("%d simulated boards, reset by the external reset program; images: %s" % (
        a.lines, ", ".join("%s %d KiB" % (t, n // 1024) for t, n in SIZES.items())))
    try:
        done = run(a.lines, work, show=lambda text: print(text, flush=True))
    except KeyboardInterrupt:
        print("interrupted; the run's files are kept in %s" % work, file=sys.stderr)
        return 130
    except BaseException:
        print("the run broke off; its files are kept in %s" % work, file=sys.stderr)
        raise
    ok = True
    for n, (result, flash) in enumerate(zip(done.results, done.in_flash)):
        ret, seconds = result
        code = ("0x%x" % ret) if isinstance(ret, int) else repr(ret)
        held = ", ".join("%s %s" % (t, "yes" if flash[t] else "NO") for t in BURNED)
        print("line %d on %s: result %s, in flash: %s (%.1f s)" % (n, done.devices[n], code, held, seconds))
        ok = ok and line_ok(result, flash)
    if ok:
        shutil.rmtree(work, ignore_errors=True)
        print("%s burned in %.1f s" % ("all %d lines" % a.lines if a.lines > 1 else "the line", done.wall))
        return 0
    print("a line failed; the tool's log and the files are kept in %s" % work)
    return 1


if __name__ == "__main__":
    sys.exit(main())
