"""Every kind of --json answer once, from the real program, against the
schema that scripts are pointed to (docs/qrw5-setup.schema.json): --help,
--version, each refusal of the start, an install, one up to date, a failed
one, a stop by SIGTERM, the wizard cancelled on its first page, the dry run,
--verify, --history, --undo and --restore with their refusals. Each with its
stable "error" and the templates directory as a full path without a final
"/"."""

import fcntl
import os
import signal
import time

from .answers import read_answer, schema
from .support import (CaseSkipped, EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      T_INSTALL, expect, expect_eq, run_rows)
from .texts import TEXT_ACCEPT_CANCEL
from .tree import make_old_target, write_tree

LOCK_NAME = ".qrw5-setup.lock"


def ask(run, args, status, error, target):
    """One --json run: its answer fits the schema, with this status, this
    "error" (None: none; a function: of the answer) and this "target" (None:
    an answer without one)."""
    run.start("--json", *args)
    run.finish(status, timeout=T_INSTALL)
    answer = read_answer(run)
    what = " ".join(args)
    expect_eq(answer["version"], 1, "version of %s" % what)
    expect_eq(answer.get("error"), error(answer) if callable(error) else error, "error of %s" % what)
    if target is not None:
        expect_eq(answer["target"], target, "target of %s" % what)
    return answer


def hold_lock(target):
    """Another run's lock on `target`, as a descriptor to close."""
    fd = os.open(os.path.join(target, LOCK_NAME), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return fd


def case_json_answers(suite):
    """Every mode's answer and every refusal once, each checked against the
    schema, with its error identifier and its target."""
    if schema() is None:
        raise CaseSkipped("python3-jsonschema is not installed: there is nothing to check the answers with")

    def refusals():
        """Starts refused before anything is touched, each with its
        identifier; the directory is named when it was given."""
        def row(name, status, error, args, target, kit="normal", prepare=None, **run_args):
            return (name, status, error, args, target, kit, prepare, run_args)

        def given(run):
            return os.path.join(run.root, "target \u00fc $x")

        def state_open_to_all(run):
            run.env["XDG_STATE_HOME"] = os.path.join(run.root, "state")
            folder = os.path.join(run.env["XDG_STATE_HOME"], "qrw5-setup")
            os.makedirs(folder)
            os.chmod(folder, 0o777)

        def checksum(line):
            def write(run):
                with open(os.path.join(run.appdir, "qrw5.efd.sha256"), "wb") as f:
                    f.write(line)
            return write

        def nothing_to_compare(run):
            os.makedirs(given(run))

        rows = [
            row("bad-argument", EXIT_CANNOT_START, "bad-argument", ("-S", "@/", "--bogus"), "@"),
            row("two-modes", EXIT_CANNOT_START, "bad-argument", ("--undo", "--history", "@/"), "@"),
            row("relative", EXIT_CANNOT_START, "bad-target", ("-S", "-Drelative/t/"), ""),
            row("empty", EXIT_CANNOT_START, "bad-target", ("-S", "-D"), ""),
            row("history-relative", EXIT_CANNOT_START, "bad-target", ("--history", "-Drelative"), ""),
            row("verify-not-there", EXIT_CANNOT_START, "bad-target", ("--verify", "@//"), "@"),
            row("no-display", EXIT_CANNOT_START, "no-display", ("@/",), "@"),
            row("no-kit", EXIT_CANNOT_START, "no-kit", ("-S", "@/"), "@", kit=None),
            row("dry-run-no-kit", EXIT_CANNOT_START, "no-kit", ("-n", "@/"), "@", kit=None),
            row("nothing-to-compare", EXIT_CANNOT_START, "nothing-to-compare", ("--verify", "@/"), "@",
                kit=None, prepare=nothing_to_compare),
            row("kit-damaged", EXIT_CANNOT_START, "kit-damaged", ("-S", "@/"), "@", kit=b"\x00not a kit\xff" * 100),
            row("checksum-missing", EXIT_CANNOT_START, "checksum-missing",
                ("-S", "--require-checksum", "@/"), "@"),
            row("checksum-mismatch", EXIT_CANNOT_START, "checksum-mismatch", ("-S", "@/"), "@",
                prepare=checksum(b"0" * 64 + b"  qrw5.efd\n")),
            row("bad-home", EXIT_CANNOT_START, "bad-home", ("-S", "@/"), "@", locale="C", home_name="h\udcf6m\udce9"),
            row("state-folder", EXIT_CANNOT_START, "state-folder", ("-S", "@/"), "@", prepare=state_open_to_all),
            row("no-history", EXIT_CANNOT_START, "no-history", ("--undo", "@/"), "@", prepare=nothing_to_compare),
            row("no-space", EXIT_CANNOT_START, "no-space", ("-S", "@/"), "@", kit="big", tmpfs_size="1M"),
        ]

        def check(name, status, error, args, target, kit, prepare, run_args):
            run = suite.new_run("answers-" + name, kit=kit, **run_args).headless()
            if prepare is not None:
                prepare(run)
            args = tuple("-D" + given(run) + a[1:] if a.startswith("@") else a for a in args)
            target = given(run) if target == "@" else target
            answer = ask(run, args, status, error, target)
            expect(answer["reason"], "no reason: %r" % answer)
        run_rows(suite, rows, check)

    def busy():
        """A directory another run holds: refused by a run and by a look,
        and a SIGTERM while the run waits for it is a cancellation that
        names the directory and says why."""
        run = suite.new_run("answers-busy").headless()
        target = os.path.join(run.root, "target")
        os.makedirs(target)
        fd = hold_lock(target)
        try:
            for args in (("-S", "-D" + target + "/"), ("--verify", "-D" + target)):
                answer = ask(run, args, EXIT_CANNOT_START, "busy", target)
                expect(target in answer["reason"], "the reason does not name the directory: %r" % answer)
            run.start("--json", "-S", "-D" + target + "/")
            time.sleep(1.0)
            os.kill(run.proc.pid, signal.SIGTERM)
            run.finish(EXIT_CANCELLED)
            answer = read_answer(run)
            expect_eq((answer["error"], answer["target"], answer["file"]), ("cancelled", target, target),
                      "a stop while waiting")
        finally:
            os.close(fd)
            os.remove(os.path.join(target, LOCK_NAME))

    def wizard_cancelled():
        """The wizard cancelled on its welcome page names the directory given."""
        run = suite.new_run("answers-wizard")
        target = os.path.join(run.root, "target")
        run.start("--json", "-D" + target + "/")
        run.wait_main_window()
        run.click("cancel")
        run.answer_box(TEXT_ACCEPT_CANCEL, "yes")
        run.finish(EXIT_CANCELLED)
        answer = read_answer(run)
        expect_eq((answer["error"], answer["target"]), ("cancelled", target), "the wizard cancelled")

    def modes():
        """One directory through every mode, in the order a person would."""
        run = suite.new_run("answers-modes").headless()
        target = os.path.join(run.root, "tmpl 'q' \u00fc")
        given = "-D" + target + "/"
        make_old_target(target)  # an older a-first.cfg: the install keeps it in its generation
        answer = ask(run, ("--help",), EXIT_INSTALLED, None, None)
        expect(answer["help"].startswith("Usage: qrw5-setup"), "the help: %r" % answer)
        ask(run, ("--version",), EXIT_INSTALLED, None, None)

        expect_eq(ask(run, ("-n", given), EXIT_INSTALLED, None, target)["result"], "planned", "the plan")
        installed = ask(run, ("-S", given), EXIT_INSTALLED, None, target)
        expect(installed["counts"]["copied"] > 0 and installed["counts"]["replaced"] == 1, "installed: %r" % installed)
        again = ask(run, ("-S", given), EXIT_INSTALLED, None, target)
        expect_eq((again["counts"]["copied"], again["counts"]["replaced"]), (0, 0), "up to date")
        ask(run, ("--verify", given), EXIT_INSTALLED, None, target)
        write_tree(target, {"empty.cfg": b"changed by a person\n"})
        expect_eq(ask(run, ("--verify", given), EXIT_FAILED, None, target)["result"], "differs", "a difference")
        listed = ask(run, ("--history", given), EXIT_INSTALLED, None, target)
        expect_eq([g["kind"] for g in listed["generations"]], ["install"], "the history")

        restored = ask(run, ("--restore", "a-first.cfg", given), EXIT_INSTALLED, None, target)
        expect_eq(restored["result"], "restored", "the restore")
        for args, error in ((("--restore", "never.cfg"), "not-in-history"),
                            (("--restore", "/elsewhere/x.cfg"), "bad-argument"),
                            (("--undo=99",), "no-generation")):
            ask(run, args + (given,), EXIT_CANNOT_START, error, target)
        expect_eq(ask(run, ("--undo", given), EXIT_INSTALLED, None, target)["result"], "undone", "the undo")
        # The install's files go, but for the one the person changed since.
        partial = ask(run, ("--undo", given), EXIT_FAILED, "partial", target)
        expect_eq([f["file"] for f in partial["files"] if f["did"] == "keep"], ["empty.cfg"], "what stayed")
        ask(run, ("--undo", given), EXIT_CANNOT_START, "nothing-to-undo", target)

        # A failure, planned and run: put back as it was.
        failing = os.path.join(run.root, "failing")
        make_old_target(failing, extra_conflict="zz-sub")
        for args in (("-n",), ()):
            failed = ask(run, args + ("-S", "-D" + failing + "/"), EXIT_FAILED, "install-failed", failing)
            expect_eq(failed["file"], "zz-sub/late.cfg", "where the run failed")

    run_rows(suite, [("refusals", refusals), ("busy", busy), ("wizard", wizard_cancelled), ("modes", modes)],
             lambda name, part: part())
    return None
