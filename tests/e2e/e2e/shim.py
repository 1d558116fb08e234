"""The crash shim (tests/support/crash_shim.c), an LD_PRELOAD library that
counts the calls that change the file system: its log, a run that counts,
and the points of a run that the sweeps stop at."""

import os

from .support import EXIT_INSTALLED, T_INSTALL, expect, expect_eq

WRITES = ("write", "pwrite", "pwrite64", "writev", "pwritev", "copy_file_range", "sendfile")


class ShimCall:
    __slots__ = ("number", "function", "path", "path2", "result", "errno")

    def __init__(self, line):
        fields = line.rstrip("\n").split("\t")
        self.number, self.function = int(fields[0]), fields[1]
        self.path, self.path2 = fields[2], fields[3]
        self.result, self.errno = fields[4], int(fields[5])

    def mentions(self, prefix):
        return self.path.startswith(prefix) or self.path2.startswith(prefix)

    def __str__(self):
        return "#%d %s(%s%s)" % (self.number, self.function, self.path,
                                 "" if self.path2 == "-" else ", " + self.path2)


def shim_log(path):
    """The counted calls of a run's shim log, in order (holds and plants
    excluded)."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        calls = [ShimCall(line) for line in f if line.strip()]
    return [c for c in calls if c.number > 0]


def shim_events(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [ShimCall(line) for line in f if line.startswith("0\t")]


def counting_run(suite, name, setup, args, kit, expected=EXIT_INSTALLED):
    """A run with the shim counting, after setup(run) prepared it; `args(run)`
    gives its command line. Returns (run, its counted calls)."""
    run = suite.new_run(name, kit=kit).headless()
    setup(run)
    log = os.path.join(run.root, "shim.log")
    count = os.path.join(run.root, "shim.count")
    run.shim(count=count, log=log)
    run.start(*args(run))
    run.finish(expected, timeout=T_INSTALL)
    calls = shim_log(log)
    with open(count) as f:
        total = int(f.read())
    expect_eq(len(calls), total, "calls in the shim's log against its count")
    expect(total > 0, "the shim counted nothing: it is not interposed")
    return run, calls


def sweep_points(calls, minimum=30):
    """Call numbers to stop at: both ends and the middle of every series of
    writes to one file, every other call, and at least `minimum` spread evenly."""
    chosen = set()
    i = 0
    while i < len(calls):
        j = i
        if calls[i].function in WRITES:
            while (j + 1 < len(calls) and calls[j + 1].function in WRITES
                   and calls[j + 1].path == calls[i].path):
                j += 1
        chosen.update((calls[i].number, calls[(i + j) // 2].number, calls[j].number))
        i = j + 1
    n = len(calls)
    for k in range(minimum):
        chosen.add(1 + k * (n - 1) // max(1, minimum - 1))
    return sorted(chosen)
