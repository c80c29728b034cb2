"""Soak: rounds of burns on four lines, each line from its own host thread
through do_main, with faults switched on the simulated boards at random
between rounds while a host thread polls every status function. Each burn
must end in the code its fault gives and leave the download states the host
reads as the fault leaves them; a good burn leaves the images in flash; after
every round no line is claimed and no lock is held, and the last round, with
no fault, burns every line. A second soak burns the lines over a noisy line
(bytes changed at random each way): a burn may fail with a code, but one
that gives 0 has both images in flash.

The full run is marked `soak` and is not part of the default run:
    .venv/bin/python -m pytest -m soak
The seed of a run is printed at its start; SOAK_SEED=<seed> runs it again."""

import collections
import os
import random
import threading
import time
import types

import pytest

import Download
import Image
import Sendral
import Velkor

import simboard
from flashop_kit import assert_in_flash

LINES = 4
SHORT_SEED = 15
ROUND_TIMEOUT = 120

OK = (Sendral.gdldsuccess, 0)
SKIP = (Sendral.gdldskip, 0)
SYNING = (Sendral.gdldfailsyning, 0)
KEEP = "as before"
STATES = {None, Sendral.gdldidle, Sendral.gdldstart, Sendral.gdldsuccess, Sendral.gdldfail, Sendral.gdldskip,
          Sendral.gdldfailsyning, Sendral.gdldfailsynsuc, Sendral.gdldfailsynfail}
OBM, DKB = Image.OBMIDENTIFIER, Image.DKBIDENTIFIER

# One fault of a board: `stage` is where it strikes a burn ("reset": the
# external reset program; "rom": the agent download through the boot ROM;
# "sync": the agent synchronisation; "bl" and "sys": the image burns; None:
# nowhere), `weights` its chance in the full and the short run (silence costs
# read time-outs), `values` the range of its drawn value, `settings(v)` the
# board settings and `code(v)` the result the burn gives.
Fault = collections.namedtuple("Fault", "name stage weights values settings code")

FAULTS = [
    Fault("none", None, (8, 8), None, lambda v: {}, lambda v: 0),
    Fault("reset program fails", "reset", (6, 2), (1, 255), lambda v: dict(extern_exit=v), lambda v: v),
    Fault("boot ROM silent", "rom", (3, 0), None, lambda v: dict(rom_silent=True),
          lambda v: Download.PreambleNoRspErr),
    Fault("boot ROM restarts", "rom", (3, 1), None, lambda v: dict(reset_marker="rom"),
          lambda v: Sendral.DownloadBreakError),
    Fault("agent silent", "sync", (4, 1), None, lambda v: dict(agent_silent=True),
          lambda v: Sendral.AgentBootSyncErr),
    Fault("burn trigger refused", "bl", (2, 2), None, lambda v: dict(agent_nack=simboard.BURN_ONE), lambda v: 1),
    Fault("burn status refused", "bl", (1, 1), None, lambda v: dict(agent_nack=simboard.BURN_STATUS), lambda v: 1),
    Fault("wrong image", "bl", (2, 2), None, lambda v: dict(wrong_image=True), lambda v: Sendral.UnknownImageError),
    Fault("armed agent restarts", "bl", (2, 2), None, lambda v: dict(reset_marker="agent"),
          lambda v: Sendral.DownloadBreakError),
    Fault("bootloader burn status", "bl", (1, 1), (1, 0xFFFFFFFF), lambda v: dict(burn_status={OBM: v}),
          lambda v: v),
    Fault("system burn status", "sys", (2, 2), (1, 0xFFFFFFFF), lambda v: dict(burn_status={DKB: v}), lambda v: v),
]
FAULT_SETTINGS = ("rom_silent", "agent_silent", "agent_nack", "wrong_image", "burn_status", "reset_marker",
                  "extern_exit")


def expect(stage, code, agent_runs):
    """(result, records of the image slots 0 to 2, agent runs afterwards) of
    a burn under reset policy 0 with the external reset program. A line
    whose agent runs since its last burn resets nothing and skips the agent
    download; one whose agent was lost resets its board and downloads the
    agent through the boot ROM."""
    agent = SKIP if agent_runs else OK
    return {
        None: (0, (agent, OK, OK), True),
        "reset": (code, (KEEP, KEEP, KEEP), False),
        "rom": (code, ((Sendral.gdldfailsynfail, code), KEEP, KEEP), False),
        "sync": (code, (agent, KEEP, KEEP), False),
        "bl": (code, (agent, SYNING, KEEP), True),
        "sys": (code, (agent, OK, (Sendral.gdldfail, code)), True),
    }[stage]


def poll_all(lines):
    """Every status function once for every line, with what must hold at
    any moment of a burn."""
    for n in range(lines):
        for slot in range(3):
            assert Velkor.GetLineDldStat(n, slot) in STATES
            assert isinstance(Velkor.GetLineDldErrV(n, slot), (int, type(None)))
        sent = Velkor.GetDLDProcSize(n)
        assert 0 <= sent <= Velkor.GetDLDTotalSize(n), (n, sent)
        assert isinstance(Velkor.GetLineDetStat(n), int)
        assert Velkor.GetLineATResetRsp(n) is None


def assert_idle(pl, lines, where):
    """After a round: no line is claimed and no lock is held."""
    assert pl.GetPLStat() == 0 and not any(line.IsBusy() for line in lines), where
    held = [lock for lock in (Velkor.tGlobalLock, pl.tPLLock, pl.tImageLock) if lock.locked()]
    assert not held, where


def run_round(lines, errors):
    """One "burn" on every line, each from its own host thread, while a host
    thread polls; gives the results by line."""
    results, stop = {}, threading.Event()

    def guarded(work):
        try:
            work()
        except BaseException as exc:  # noqa: BLE001 - asserted by the caller
            errors.append(exc)

    def burn(n):
        results[n] = Velkor.do_main("burn", types.SimpleNamespace(lineid=n))

    def poll():
        while not stop.is_set():
            poll_all(lines)
            stop.wait(0.002)

    # Daemon threads: one that hangs fails the test without holding up the run.
    poller = threading.Thread(target=guarded, args=(poll,), daemon=True)
    hosts = [threading.Thread(target=guarded, args=(lambda n=n: burn(n),), daemon=True) for n in range(lines)]
    poller.start()
    for t in hosts:
        t.start()
    deadline = time.monotonic() + ROUND_TIMEOUT
    for t in hosts:
        t.join(max(0, deadline - time.monotonic()))
    stop.set()
    poller.join(10)
    hung = [n for n, t in enumerate(hosts) if t.is_alive()] + (["poller"] if poller.is_alive() else [])
    assert not hung, "threads still running: %s" % hung
    return results


@pytest.mark.parametrize("rounds, short", [
    pytest.param(3, True, id="short"),
    # About half a minute here; the suite's one-minute limit is too tight for it.
    pytest.param(100 // LINES, False, marks=[pytest.mark.soak, pytest.mark.timeout(600)], id="full"),
])
def test_burns_with_random_faults(fresh_product_line, sim_boards, line_setup, rounds, short):
    seed = int(os.environ.get("SOAK_SEED") or (SHORT_SEED if short else random.SystemRandom().randrange(1 << 32)))
    print("soak seed %d: SOAK_SEED=%d replays it" % (seed, seed))
    rng = random.Random(seed)
    boards = [sim_boards() for _ in range(LINES)]
    setup = line_setup(lines=LINES, boards=boards, externreset=boards[0].reset_command())
    assert Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", types.SimpleNamespace()) == 0
    pl = fresh_product_line
    lines = [pl.GetLineById(n) for n in range(LINES)]  # so the poller never asks for a missing line
    total = sum(272 + len(setup.bodies[t]) for t in ("bootloader", "system"))
    agent_runs = [False] * LINES
    records = [[None] * 3 for _ in range(LINES)]
    errors = []
    drawn = collections.Counter()

    for rnd in range(rounds):
        plan = []
        for n, board in enumerate(boards):
            # A line whose agent runs never meets its reset program or boot ROM.
            faults = [f for f in FAULTS if not (agent_runs[n] and f.stage in ("reset", "rom"))]
            weights = [f.weights[1 if short else 0] for f in faults]
            fault = rng.choices(faults, weights)[0] if rnd < rounds - 1 else FAULTS[0]
            value = rng.randint(*fault.values) if fault.values else None
            for name in FAULT_SETTINGS:
                setattr(board, name, simboard.SimBoard.SETTINGS[name])
            for name, setting in fault.settings(value).items():
                setattr(board, name, setting)
            board.flash = simboard.Flash()
            plan.append((fault.name, value, expect(fault.stage, fault.code(value), agent_runs[n])))
        where = "seed %d, round %d: %s" % (seed, rnd, [p[:2] for p in plan])
        print(where)

        results = run_round(LINES, errors)
        assert not errors, "%s: %r" % (where, errors)

        for n, (name, value, (code, slots, runs)) in enumerate(plan):
            what = "%s, line %d (%s)" % (where, n, name)
            assert results[n] == code, what
            records[n] = [old if new == KEEP else new for old, new in zip(records[n], slots)]
            seen = [(Velkor.GetLineDldStat(n, s), Velkor.GetLineDldErrV(n, s)) for s in range(3)]
            assert seen == [r or (None, None) for r in records[n]], what
            assert Velkor.GetDLDTotalSize(n) == total, what
            if code == 0:
                assert_in_flash(boards[n], setup, "bootloader", "system")
                assert Velkor.GetDLDProcSize(n) == total, what
            agent_runs[n] = runs
            drawn[name] += 1
        assert_idle(pl, lines, where)
    print("burns by fault: %s" % sorted(drawn.items()))


# The noisy line: a few percent of the bursts of bytes (what one read of the
# board takes, one answer it sends) get a byte changed, in each direction.
# The agent reports success whatever arrived, so only the tool decides whether
# an image is complete: a burn may fail with a code, but a burn that gives 0
# has both images whole in flash.
NOISE = 0.03


@pytest.mark.parametrize("burns, short", [
    pytest.param(LINES, True, id="short"),
    # About three minutes here.
    pytest.param(152, False, marks=[pytest.mark.soak, pytest.mark.timeout(1200)], id="full"),
])
def test_burns_over_a_noisy_line(fresh_product_line, sim_boards, line_setup, burns, short):
    seed = int(os.environ.get("SOAK_SEED") or (SHORT_SEED if short else random.SystemRandom().randrange(1 << 32)))
    print("noise soak seed %d: SOAK_SEED=%d replays it (closely: reads depend on timing)" % (seed, seed))
    boards = [sim_boards(lenient_burn_status=True, noise=NOISE, noise_seed=seed + n) for n in range(LINES)]
    setup = line_setup(lines=LINES, boards=boards)
    assert Velkor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", types.SimpleNamespace()) == 0
    pl = fresh_product_line
    lines = [pl.GetLineById(n) for n in range(LINES)]
    results, wrong, errors = collections.Counter(), [], []

    for rnd in range(burns // LINES):
        for board in boards:
            board.flash = simboard.Flash()
        got = run_round(LINES, errors)
        assert not errors, "seed %d, round %d: %r" % (seed, rnd, errors)
        for n, board in enumerate(boards):
            results[got[n]] += 1
            if got[n] == 0 and not all(
                    board.flash.read(setup.burnaddr.get(t, 0), len(setup.bodies[t])) == setup.bodies[t]
                    for t in ("bootloader", "system")):
                wrong.append((rnd, n))
        assert_idle(pl, lines, "seed %d, round %d" % (seed, rnd))
    print("noise %.0f%%: %d burns, %d gave 0, failures by code %s, 0 with flash not the images: %d" % (
        NOISE * 100, sum(results.values()), results[0],
        sorted((hex(code), k) for code, k in results.items() if code), len(wrong)))
    assert not wrong, "seed %d: burns (round, line) that gave 0 with flash not the images: %s" % (seed, wrong)
