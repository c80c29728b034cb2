#!/usr/bin/env python3
"""Stress of hosts that leave while their daemon threads are inside commands.

    .venv/bin/python bench/shutdown_stress.py [--runs 1000] [--parallel 8]
        [--workloads genkey burn mixed] [--python PYTHON]

Runs that many hosts of testing/leavinghost.py in child processes, the
workloads taking turns (the key generation loop of a host's own Kovask;
burns on 1 to 4 simulated boards; burns beside offline commands and a status
poller), each host leaving its interpreter 0.1 to 0.9 s after its threads
started. Prints, per workload and in all, how the processes ended: every one
should end "ok" (status 0, no "terminate" and no "Fatal Python error" on its
standard error); anything else is printed with the end of its standard
error. --python runs the hosts with another interpreter that has the tool
installed. Exits 1 when a run did not end "ok".
"""

import argparse
import collections
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import leavinghost  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--parallel", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--workloads", nargs="+", default=list(leavinghost.WORKLOADS),
                        choices=leavinghost.WORKLOADS)
    parser.add_argument("--python", default=sys.executable)
    opts = parser.parse_args()

    total = collections.Counter()
    failed = []
    start = time.time()
    share, extra = divmod(opts.runs, len(opts.workloads))
    first = 0
    for i, workload in enumerate(opts.workloads):
        runs = share + (1 if i < extra else 0)
        outcomes, failures = leavinghost.run_many(workload, runs, opts.parallel, python=opts.python,
                                                  first_seed=first)
        first += runs
        total.update(outcomes)
        failed += [(workload,) + f for f in failures]
        print("%-7s %5d runs: %s" % (workload, runs, ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
    print("all     %5d runs: %s  (%s, %.0f s)" % (sum(total.values()),
                                                   ", ".join("%s %d" % kv for kv in sorted(total.items())),
                                                   opts.python, time.time() - start))
    for workload, seed, outcome, err in failed[:5]:
        print("\n--- %s seed %d: %s\n%s" % (workload, seed, outcome, err[-1500:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
