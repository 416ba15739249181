#!/usr/bin/env python3
"""Peak memory of a command and every process it starts, sampled every few milliseconds.

Usage: peak_memory.py COMMAND [ARG...]   (prints two figures in MB on stderr, the
command's own output passes through)

- peak PSS: the largest sum, at one moment, of the proportional set sizes of the
  process tree (shared pages divided among the processes sharing them);
- sum of peaks: each process's own peak resident size (VmHWM) added up, an upper
  bound on the tree's peak whatever the sampling missed.
"""
import os
import subprocess
import sys
import time


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def tree(root):
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo += children(pid)
    return pids


def field_kb(path, name):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    process = subprocess.Popen(sys.argv[1:])
    peak_pss = 0
    hwm = {}
    while process.poll() is None:
        pids = tree(process.pid)
        pss = 0
        for pid in pids:
            pss += field_kb(f"/proc/{pid}/smaps_rollup", "Pss")
            hwm[pid] = max(hwm.get(pid, 0), field_kb(f"/proc/{pid}/status", "VmHWM"))
        peak_pss = max(peak_pss, pss)
        time.sleep(0.005)
    print(f"peak PSS {peak_pss / 1024:.1f} MB, sum of peaks {sum(hwm.values()) / 1024:.1f} MB "
          f"over {len(hwm)} processes", file=sys.stderr)
    sys.exit(process.returncode)


if __name__ == "__main__":
    main()
