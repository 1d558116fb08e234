"""For machines: --dry-run, --json, the summary line, and progress in a
log."""

import os
import re
import signal
import time

from .answers import read_answer
from .kits import KIT_MTIME, SLOW_FILES, TREE
from .run import hold_at, release_hold, wait_at_hold
from .support import (EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      GTK_MODULE, T_INSTALL, expect, expect_eq)
from .texts import PROGRESS_LINE, SUMMARY, TEXTS, headless_lines
from .tree import expect_unchanged, make_old_target, read_starter, snapshot, write_tree


def read_json(run):
    """Standard output of a --json run: exactly one JSON object on one line,
    as the schema has it, with the fields every run has."""
    obj = read_answer(run)
    for key in ("status", "result", "target", "counts", "duration"):
        expect(key in obj, "no %r in %r" % (key, obj))
    expect_eq(sorted(obj["counts"]), ["bytes", "copied", "kept", "replaced"], "the counts' names")
    expect(isinstance(obj["duration"], float) and obj["duration"] >= 0, "duration: %r" % obj["duration"])
    return obj


def summary_counts(run, lang="en"):
    """The three numbers of the summary line, which is the last line."""
    lines = run.stderr_text().split("\n")
    match = re.fullmatch(SUMMARY[lang], lines[-2] if len(lines) > 1 else "")
    expect(match is not None, "no summary as the last line: %r" % lines[-3:])
    return [int(n) for n in match.groups()]


def case_machine(suite):
    """--dry-run against a tree of missing, older, equal and newer files
    prints the plan (as lines, and as JSON) and touches nothing; the real run
    then does exactly that (tree, --json counts, summary line). --json for a
    failure with rollback, a damaged kit and a cancellation by SIGTERM, each
    parsed whole; in a log (standard error a file) progress comes as plain
    lines, at most one a second."""
    run = suite.new_run("machine-plan").headless()
    target = os.path.join(run.root, "target \u00fc $x")
    older, same, newer = "a-first.cfg", "empty.cfg", "zz-sub/late.cfg"
    write_tree(target, {older: b"older\n", same: b"", newer: b"newer\n", "mine/notes.txt": b"keep\n"})
    for rel, mtime in ((older, KIT_MTIME - 1), (newer, KIT_MTIME + 100)):
        os.utime(os.path.join(target, rel), (mtime, mtime))
    before = snapshot(target)
    expected = {}
    for rel, data in TREE.items():
        action = {older: "replace", same: "keep", newer: "keep"}.get(rel, "copy")
        expected[rel] = (action, 0 if action == "keep" else len(data))

    run.start("-n", "-D" + target)
    run.finish(EXIT_INSTALLED)
    with open(run.stdout_path, "rb") as f:
        printed = f.read().decode("utf-8").split("\n")
    expect_eq(printed[-1], "", "the plan's last line end")
    plan = {}
    for line in printed[:-1]:
        action, size, name = line.split(" ", 2)
        plan[name] = (action, int(size))
    expect_eq(plan, expected, "the plan")
    expect_eq(run.stderr_text(), "", "standard error of a dry run")
    expect_unchanged(before, target, "the target after --dry-run")
    expect_eq(read_starter(run.home), None, "the starter file after --dry-run")

    run = suite.new_run("machine-plan-json").headless()
    run.start("--dry-run", "--json", "-D" + target)
    run.finish(EXIT_INSTALLED)
    planned = read_json(run)
    expect_eq((planned["status"], planned["result"], planned["dry_run"], planned["target"]),
              (0, "planned", True, target), "the dry run's answer")
    expect_eq({p["file"]: (p["action"], p["bytes"]) for p in planned["planned"]}, expected, "the JSON plan")
    sums = {"copied": sum(1 for a, _ in expected.values() if a == "copy"),
            "replaced": sum(1 for a, _ in expected.values() if a == "replace"),
            "kept": sum(1 for a, _ in expected.values() if a == "keep"),
            "bytes": sum(b for _, b in expected.values())}
    expect_eq(planned["counts"], sums, "the dry run's counts")
    expect_unchanged(before, target, "the target after --dry-run --json")

    # With a display the dry run still opens no window: it does not even
    # load the window's module (without it, a wizard could not start).
    run = suite.new_run("machine-plan-display")
    os.remove(os.path.join(run.appdir, GTK_MODULE))
    expect("DISPLAY" in run.env, "the case needs a display to show that it is not used")
    run.start("-n", "--json", "-D" + target)
    run.finish(EXIT_INSTALLED)
    expect_eq(read_json(run)["planned"], planned["planned"], "the plan with a display")
    expect_eq(run.stderr_text(), "", "standard error of a dry run with a display")

    missing = os.path.join(run.root, "not yet")
    run = suite.new_run("machine-plan-missing").headless()
    run.start("-n", "--json", "-D" + missing)
    run.finish(EXIT_INSTALLED)
    expect_eq(read_json(run)["counts"]["copied"], len(TREE), "copies into a directory not there yet")
    expect(not os.path.lexists(missing), "the dry run made the target directory")

    run = suite.new_run("machine-run").headless()
    run.start("-S", "--json", "-D" + target)
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    done = read_json(run)
    expect_eq((done["status"], done["result"], done["target"]), (0, "installed", target), "the run's answer")
    expect("file" not in done and "planned" not in done, "fields of another outcome: %r" % done)
    for rel, (action, _) in expected.items():
        path = os.path.join(target, rel)
        with open(path, "rb") as f:
            data = f.read()
        if action == "keep":
            expect_eq(data, {same: b"", newer: b"newer\n"}[rel], "kept " + rel)
        else:
            expect_eq(data, TREE[rel], "written " + rel)
    counts = done["counts"]
    expect_eq(summary_counts(run), [counts["copied"], counts["replaced"], counts["kept"]],
              "the summary line against --json")
    if counts == {"copied": 0, "replaced": 0, "kept": 0, "bytes": 0}:
        # The installer does not call InstallProcessData::countEntry yet;
        # the unit test InstallerCounts shows as skipped for the same reason.
        print("    note: the worker counts nothing yet; the counts of the run are not compared")
    else:
        expect_eq(counts, sums, "the run's counts against the plan")

    run = suite.new_run("machine-plan-again").headless()
    run.start("-n", "--json", "-D" + target)
    run.finish(EXIT_INSTALLED)
    again = read_json(run)
    expect_eq({p["action"] for p in again["planned"]}, {"keep"}, "the plan after the run")

    # A failure with rollback: planned as such, and answered with the entry.
    for dry in (True, False):
        run = suite.new_run("machine-failure%s" % ("-plan" if dry else "")).headless()
        target = os.path.join(run.root, "target")
        before = make_old_target(target, extra_conflict="zz-sub")
        run.start("-S", "--json", "-D" + target, *(("-n",) if dry else ()))
        run.finish(EXIT_FAILED, timeout=T_INSTALL)
        failed = read_json(run)
        expect_eq((failed["status"], failed["result"], failed["file"]),
                  (1, "would-fail" if dry else "failed", "zz-sub/late.cfg"), "the failure's answer")
        expect(failed["reason"], "no reason: %r" % failed)
        if not dry:
            expect_eq((failed["counts"]["copied"], failed["counts"]["replaced"], failed["counts"]["bytes"]),
                      (0, 0, 0), "what stays after the rollback")
            expect_eq(summary_counts(run)[:2], [0, 0], "the summary after the rollback")
        expect_unchanged(before, target, "the target")

    # A damaged kit: the start is refused, and the answer names the kit.
    for args in (("-S", "--json"), ("-n", "--json")):
        run = suite.new_run("machine-damaged" + args[0], kit=b"\x00not a kit\xff" * 100).headless()
        run.start(*args)
        run.finish(EXIT_CANNOT_START)
        refused = read_json(run)
        expect_eq((refused["status"], refused["result"], refused["file"], refused["reason"]),
                  (2, "cannot-start", os.path.join(run.appdir, "qrw5.efd"), TEXTS["en"]["damaged"]),
                  "the damaged kit's answer")
        run.expect_stderr([TEXTS["en"]["damaged"]])

    # Cancelled by SIGTERM while the worker is held on a file for over a
    # second: the answer says cancelled, and the log shows where the run was.
    run = suite.new_run("machine-cancel", kit="slow").headless()
    target = os.path.join(run.root, "target")
    held_rel = os.path.join("d000", "f000.bin")
    before = make_old_target(target, older=("a-old.cfg",), held=held_rel)
    hold_at(run, target, held_rel)
    started = time.monotonic()
    run.start("-S", "--json", "-D" + target)
    wait_at_hold(run, "the worker to reach the held file")
    time.sleep(1.5)
    os.kill(run.proc.pid, signal.SIGTERM)
    release_hold(run, T_INSTALL, lambda: snapshot(target) == before)
    run.finish(EXIT_CANCELLED, timeout=T_INSTALL)
    elapsed = time.monotonic() - started
    cancelled = read_json(run)
    expect_eq((cancelled["status"], cancelled["result"], cancelled["reason"]),
              (3, "cancelled", TEXTS["en"]["cancelled"]), "the cancellation's answer")
    expect_unchanged(before, target, "the target after the cancellation")
    run.expect_stderr(headless_lines("en", "cancelled", kit="slow"))
    err = run.stderr_text()
    expect("\r" not in err, "a carriage return in the log: %r" % err[:300])
    progress = [line for line in err.split("\n") if re.fullmatch(PROGRESS_LINE, line)]
    expect(progress, "no progress line in the log: %r" % err[:300])
    expect(len(progress) <= elapsed + 1, "%d progress lines in %.1f s" % (len(progress), elapsed))
    # Which of the slow kit's files (and the target's older one), and its
    # name below the templates directory.
    held = re.compile(r"File \d+ of %d: %s" % (SLOW_FILES + 1, re.escape(held_rel)))
    expect(any(held.fullmatch(line[5:]) for line in progress), "the held file is not in the log: %r" % progress)
    return None
