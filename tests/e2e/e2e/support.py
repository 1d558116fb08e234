"""What every case stands on: failures and skips, the checks, waiting for a
condition, the exit statuses of the program, the time bounds, and the files
of tests/support that the cases use."""

import os
import time

# The graphical front end: a module that the program loads from its own
# directory.
GTK_MODULE = "qrw5-setup-gtk.so"

# tests/support, beside this driver's folder (tests/e2e).
SUPPORT_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..",
                           "support")
# LeakSanitizer's suppressions for programs that use GTK (fontconfig's caches).
GTK_LEAKS_SUPP = os.path.join(SUPPORT_DIR, "gtk_leaks.supp")
# The case-insensitive FUSE file system of the fault cases.
FUSE_FS = os.path.join(SUPPORT_DIR, "ci_fuse.py")

EXIT_INSTALLED, EXIT_FAILED, EXIT_CANNOT_START, EXIT_CANCELLED = 0, 1, 2, 3

# Generous bounds: a sanitizer build is several times slower.
T_WINDOW = 40
T_BOX = 40
T_EXIT = 60
T_INSTALL = 150
SETTLE = 0.3
T_HANG = 30  # a run that must end "within seconds": only a hang takes this long
T_SIGNAL = 15


class CaseFailure(Exception):
    pass


class CaseSkipped(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise CaseFailure(what)


def expect_eq(actual, expected, what):
    if actual != expected:
        raise CaseFailure("%s: expected %r, got %r" % (what, expected, actual))


def expect_all(*checks):
    """Runs every check (a callable); one failure naming all that failed."""
    problems = []
    for check in checks:
        try:
            check()
        except CaseFailure as e:
            problems.append(str(e))
    if problems:
        raise CaseFailure("\n".join(problems) if len(problems) == 1
                          else "\n".join("(%d) %s" % (i + 1, p) for i, p in enumerate(problems)))


def wait_until(predicate, timeout, what, poll=0.05, run=None):
    """Returns the first true value of predicate(); fails after `timeout`
    seconds, or at once when the program of `run` has ended meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if run is not None and run.proc is not None and run.proc.poll() is not None:
            value = predicate()
            if value:
                return value
            raise CaseFailure("the program ended (status %s) while waiting for %s"
                              % (run.proc.returncode, what))
        if time.monotonic() > deadline:
            raise CaseFailure("timed out after %ss waiting for %s" % (timeout, what))
        time.sleep(poll)


def run_rows(suite, rows, check):
    """check(*row) for every row of a table, the first field being its name;
    a failing row does not stop the others (its programs are ended). One
    failure names every failing row; the case is skipped only when every
    row was."""
    failures, skipped = [], []
    for row in rows:
        try:
            check(*row)
        except CaseSkipped as e:
            print("    SKIP %s: %s" % (row[0], e), flush=True)
            skipped.append("%s: %s" % (row[0], e))
        except CaseFailure as e:
            print("    FAILED %s" % row[0], flush=True)
            failures.append("[%s] %s" % (row[0], e))
            for run in suite.runs:
                run.kill()
    if failures:
        raise CaseFailure("%d of %d failed:\n%s" % (len(failures), len(rows), "\n".join(failures)))
    if rows and len(skipped) == len(rows):
        raise CaseSkipped("; ".join(skipped))


def is_sanitized(program):
    """A sanitizer build reserves terabytes of address space: an address
    space limit cannot apply to it."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()
