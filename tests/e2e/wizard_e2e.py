#!/usr/bin/env python3
"""End-to-end tests of qrw5-setup: the real program under an X server, driven
with xdotool the way a person uses it (clicks on the buttons, typing into the
path entry, Escape, answering the message boxes).

Each run gets a private HOME and TMPDIR and a private copy of the program
next to its kit (a copy, not a symlink: the program finds its kit through
/proc/self/exe, which resolves links). A stand-in `xdg-open` first on PATH
records what the program asked it to open.

The texts of message boxes and of the path entry are read back through the X
PRIMARY selection (the message label is selectable; Ctrl+A selects the
entry), with a few calls into libX11 through ctypes.

The cases live in the package e2e/ beside this file, one module per theme
(e2e/cases.py lists them in the order they run); the helpers they share are
in e2e/support.py, texts.py, x11.py, tree.py, kits.py, suite.py, run.py and
shim.py.

Usage (under an X server of its own, for example tests/support/with_xvfb.py):
  wizard_e2e.py --program BUILD/qrw5-setup --kitpack BUILD/kitpack [--case NAME]...
                [--shim BUILD/tests/support/qrw5_crash_shim.so]
                [--workdir DIR] [--keep] [--shots DIR]
  wizard_e2e.py --list      the case names, one a line; the list CMake registers

Exit status 0 when every case passed (or was skipped), 1 otherwise. The last
line printed is "N passed, N failed, N skipped".
"""

import argparse
import signal
import sys
import time
import traceback

# The package is read from the source tree: no compiled copies are left
# there.
sys.dont_write_bytecode = True

from e2e.cases import CASES  # noqa: E402
from e2e.suite import Suite  # noqa: E402
from e2e.support import CaseFailure, CaseSkipped  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", help="the built qrw5-setup (needed to run cases)")
    parser.add_argument("--kitpack", help="the built kitpack (needed to run cases)")
    parser.add_argument("--shim", help="the built qrw5_crash_shim.so (needed by the fault cases)")
    parser.add_argument("--case", action="append", help="run only these cases")
    parser.add_argument("--workdir", help="where the private directories go")
    parser.add_argument("--keep", action="store_true", help="keep the files of every run")
    parser.add_argument("--shots", help="save screenshots of the pages into this directory")
    parser.add_argument("--list", action="store_true",
                        help="print the case names, one a line and nothing else, and end")
    args = parser.parse_args()
    if args.list:
        # CMake registers one test per line of this output at configure time.
        for name, _fn in CASES:
            print(name)
        return 0
    if not args.program or not args.kitpack:
        parser.error("--program and --kitpack are needed to run cases")
    chosen = [(n, f) for n, f in CASES if not args.case or n in args.case]
    unknown = set(args.case or []) - {n for n, _f in CASES}
    if unknown:
        parser.error("unknown case(s): %s" % ", ".join(sorted(unknown)))

    # A terminated driver still ends its programs and unmounts its tmpfs
    # (SystemExit passes through the cases' clean-up).
    signal.signal(signal.SIGTERM, lambda _sig, _frame: sys.exit(143))
    # A driver started in the background by a shell inherits SIGINT ignored,
    # and its programs would too; they must get the ordinary handling that
    # the signal cases send to.
    for sig in (signal.SIGINT, signal.SIGHUP):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
    suite = Suite(args)
    if chosen:
        try:
            suite.display()
        except CaseFailure as e:
            suite.close(True)
            print("no usable X display: %s" % e)
            print("0 passed, %d failed, 0 skipped" % len(chosen))
            return 1
    passed = failed = skipped = 0
    for name, fn in chosen:
        print("case %s" % name, flush=True)
        started = time.monotonic()
        ok = False
        try:
            fn(suite)
            ok = True
            passed += 1
            print("  PASS %s (%.1fs)" % (name, time.monotonic() - started), flush=True)
        except CaseSkipped as e:
            ok = True
            skipped += 1
            print("  SKIP %s: %s" % (name, e), flush=True)
        except Exception as e:  # a failing case must not stop the others
            failed += 1
            kind = "" if isinstance(e, CaseFailure) else "%s: " % type(e).__name__
            print("  FAIL %s: %s%s" % (name, kind, e), flush=True)
            if not isinstance(e, CaseFailure):
                traceback.print_exc()
        finally:
            runs = suite.end_case(ok)
        if not ok and runs:
            last = runs[-1]
            err = last.stderr_text()
            print("  files of the failing run: %s" % last.root)
            if err:
                print("  its stderr (end):\n%s" % err[-2000:])
    suite.close(failed == 0)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
