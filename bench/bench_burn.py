#!/usr/bin/env python3
"""Benchmark of the first run (examples/first_run.py) against the wire limit.

    .venv/bin/python bench/bench_burn.py [--baud 115200] [--agbaud 921600] [--lines 1 4 8]

Burns 1, 4 and 8 lines of simulated boards that pace their bytes at the baud
rate the tool set on their terminal (10 bits a byte), each count in a fresh
tool process, as examples/first_run.py does, and prints for each: the wall
time of the burn (the configuration's load included), its ratio to the wire
limit of one line, and the tool's own CPU time per line (the boards and the
external reset program run in other processes, so the tool process's CPU
time is the tool's alone). Then the time of `import Velkor` in a fresh
interpreter, and the speed of Image's head generation over a large body
against hashlib's SHA-256 over the same bytes. It asserts nothing: it
measures.

The wire limit of a line is what the line cannot go below: the bytes it must
move at the baud rate in force plus the pauses the protocol mandates,
computed from the image sizes and the configuration (`wire_limit`). Lines
have wires of their own, so N lines have the limit of one. Counted:

- Boot ROM phase, at `baud`: the agent's head and body, each one transfer
  of the plain framing: the preamble (8 bytes out, 4 back), version, image
  selection, verification and Done (8-byte frames; replies of 6 bytes plus
  their data: 12 for the version, 4 for the selection), and per chunk (the
  simulated boot ROM asks for 4096 bytes at a time) a data head (12 bytes,
  reply 10) and the data frame (12 bytes besides the chunk, reply 6).
- Agent phase, at `agbaud`: the agent synchronisation (8 out, 8 back: the
  agent answers each copy of the preamble), and
  for the bootloader and the system image the burn trigger (16, reply 10),
  the pre-synchronisation (8, 4), the head transfer and one transfer per
  64 KiB piece of the body in the CRC framing (as above, every frame and
  reply 4 bytes longer; the armed agent asks for 8192 bytes at a time), and
  the burn status (12, reply 14).
- Pauses: 0.5 s after the external reset program, 2 s before the agent
  synchronisation (no detection configured), 0.15 s after each body piece.
  The tool's pauses are recorded during each run and a difference is
  reported.

Not counted: starting the external reset program (a Python process here)
and everything the tool and the boards compute.
"""

import argparse
import hashlib
import json
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The test kit (simulated boards, line files, image records) is the clone's
# testing/ folder, found from this script's own place in it.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))
sys.path.insert(0, os.path.join(ROOT, "examples"))       # first_run

import first_run  # noqa: E402
import simboard  # noqa: E402

BITS = 10                   # bits a byte takes on the wire
HEAD = simboard.HEAD_LEN    # the head of every image (no patch package)
PIECE = 0x10000             # largest body transfer to the armed agent
ROM_CHUNK = 4096            # chunk the simulated boot ROM asks for
AGENT_CHUNK = simboard.AGENT_CHUNK
EXTERN_PAUSE, SYNC_PAUSE, PIECE_PAUSE = 0.5, 2.0, 0.15


def transfer_bytes(size, chunk, crc):
    """Bytes both ways of one download transfer of `size` bytes: preamble,
    version, selection, verification, data heads and data, Done."""
    extra = 4 if crc else 0
    frame, reply = 8 + extra, 6 + extra
    fixed = 12 + (frame + reply + 12) + (frame + reply + 4) + (frame + reply) + (frame + reply)
    chunks = max(1, -(-size // chunk))
    per_chunk = (frame + 4 + reply + 4) + (12 + reply)   # data head, data frame (check word always)
    return fixed + chunks * per_chunk + size


def pieces(size):
    return -(-size // PIECE)


def wire_limit(sizes, baud, agbaud):
    """(seconds, boot ROM bytes, agent bytes, pause seconds) of one line."""
    rom = transfer_bytes(HEAD, ROM_CHUNK, False) + transfer_bytes(sizes["agentboot"], ROM_CHUNK, False)
    agent = 16
    for imgtype in first_run.BURNED:
        size = sizes[imgtype]
        agent += 26 + 12 + transfer_bytes(HEAD, AGENT_CHUNK, True) + 26
        agent += sum(transfer_bytes(min(PIECE, size - off), AGENT_CHUNK, True) for off in range(0, size, PIECE))
    pauses = EXTERN_PAUSE + SYNC_PAUSE + PIECE_PAUSE * sum(pieces(sizes[t]) for t in first_run.BURNED)
    return rom * BITS / baud + agent * BITS / agbaud + pauses, rom, agent, pauses


def one_run(lines, baud, agbaud):
    """The burn of `lines` paced boards in this process; a dict for JSON."""
    paused = {}
    real_sleep = time.sleep

    def sleep(seconds):
        # The lines' threads are named line<n> by first_run.
        name = threading.current_thread().name
        if name.startswith("line"):
            paused[name] = paused.get(name, 0.0) + seconds
        real_sleep(seconds)

    time.sleep = sleep
    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        done = first_run.run(lines, work, pace=True, baud=baud, agbaud=agbaud)
    finally:
        time.sleep = real_sleep
    ok = all(first_run.line_ok(r, f) for r, f in zip(done.results, done.in_flash))
    return dict(ok=ok, work=work, wall=done.wall, cpu=done.cpu, pauses=sorted(paused.values()),
                results=[repr(r[0]) for r in done.results])


def run_child(lines, baud, agbaud):
    out = subprocess.run([sys.executable, __file__, "--one-run", str(lines), "--baud", str(baud),
                          "--agbaud", str(agbaud)], stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def import_time(repeat=5):
    """Median seconds of `import Velkor` in a fresh interpreter."""
    code = "import time; t = time.perf_counter(); import Velkor; print(time.perf_counter() - t)"
    return statistics.median(float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                                  check=True).stdout) for _ in range(repeat))


def head_speed(size=64 << 20, repeat=3):
    """Best seconds of Image's head generation over a `size`-byte system
    body (it reads the body file and hashes it) and of hashlib.sha256 over
    the same bytes in memory."""
    logging.getLogger("Travim").addHandler(logging.NullHandler())
    import Image
    import testkit
    data = os.urandom(size)
    with tempfile.TemporaryDirectory(prefix="velkor-bench-") as d:
        path = os.path.join(d, "system.bin")
        with open(path, "wb") as f:
            f.write(data)
        rec = Image.ImageInfo()
        rec.InitInfo(testkit.record_args(bodypath=path), "system")
        args = testkit.record_args(imgid=Image.DKBIDENTIFIER)
        head = []
        for _ in range(repeat):
            t = time.perf_counter()
            assert rec.GenImgHdBuf(args) == 0
            head.append(time.perf_counter() - t)
    sha = []
    for _ in range(repeat):
        t = time.perf_counter()
        hashlib.sha256(data).digest()
        sha.append(time.perf_counter() - t)
    return min(head), min(sha)


def main(argv=None):
    p = argparse.ArgumentParser(description="Burn benchmark on paced simulated boards against the wire limit.")
    p.add_argument("--baud", type=int, default=115200, help="boot ROM phase baud rate (default 115200)")
    p.add_argument("--agbaud", type=int, default=921600, help="agent phase baud rate (default 921600)")
    p.add_argument("--lines", type=int, nargs="+", default=[1, 4, 8], help="line counts (default 1 4 8)")
    p.add_argument("--one-run", type=int, metavar="N", help=argparse.SUPPRESS)   # a child's single run
    a = p.parse_args(argv)
    if a.one_run:
        print(json.dumps(one_run(a.one_run, a.baud, a.agbaud)))
        return 0

    sizes = first_run.SIZES
    limit, rom, agent, pauses = wire_limit(sizes, a.baud, a.agbaud)
    print("images: %s; baud %d (boot ROM), agbaud %d (agent); boards pace 10 bits a byte" % (
        ", ".join("%s %d KiB" % (t, n // 1024) for t, n in sizes.items()), a.baud, a.agbaud))
    print("wire limit of a line: %.2f s = %d B at %d (%.2f s) + %d B at %d (%.2f s) + pauses %.2f s" % (
        limit, rom, a.baud, rom * BITS / a.baud, agent, a.agbaud, agent * BITS / a.agbaud, pauses))
    print("%5s  %8s  %10s  %17s" % ("lines", "wall", "wall/limit", "tool CPU per line"))
    failed = False
    for lines in a.lines:
        r = run_child(lines, a.baud, a.agbaud)
        print("%5d  %6.2f s  %10.2f  %15.3f s" % (lines, r["wall"], r["wall"] / limit, r["cpu"] / lines))
        odd = [round(s, 3) for s in r["pauses"] if abs(s - pauses) > 1e-6]
        if not r["ok"]:
            failed = True
            print("       a line failed (results %s)" % ", ".join(r["results"]))
        if odd:
            print("       lines paused %s s in all, not %.2f s" % (odd, pauses))
        if r["ok"] and not odd:
            shutil.rmtree(r["work"], ignore_errors=True)
        else:
            print("       the run's files and the tool's log are kept in %s" % r["work"])
    print("import Velkor in a fresh interpreter: %.0f ms (median of 5)" % (import_time() * 1000))
    head, sha = head_speed()
    mib = (64 << 20) / (1 << 20)
    print("head generation over a 64 MiB body: %.0f ms (%.0f MiB/s); hashlib.sha256 over the same bytes: "
          "%.0f ms (%.0f MiB/s); ratio %.2f" % (head * 1000, mib / head, sha * 1000, mib / sha, head / sha))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
