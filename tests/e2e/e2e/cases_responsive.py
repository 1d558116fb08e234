"""The wizard listens: the question whether to cancel holds the copy until it
is answered, the rollback shows, a folder the run cannot use is refused on
the path page with the reason (a busy one after a wait that keeps the window
answering), and a finished page ends with Escape or the window's close as
with Finish."""

import errno
import os
import signal
import time

from .kits import DOC_EN, KIT_MTIME, TREE, fault_kit
from .run import hold_at, plant_conflict, release_hold, wait_at_hold
from .support import (EXIT_CANCELLED, EXIT_INSTALLED, SETTLE, T_INSTALL, expect, expect_eq, run_rows,
                      wait_until)
from .texts import TEXT_ACCEPT_CANCEL, TEXT_INSTALL_ERROR, TITLE, failure_box
from .tree import (expect_installed, expect_tree, expect_unchanged, listed_dirs, make_old_target,
                   make_user_tree, read_starter, snapshot, tree_state)
from .x11 import xdotool

TEXT_ROLLING_BACK = "Rolling back changes..."
TEXT_UNUSABLE = "The folder {dir} cannot be used: {reason}. Choose another folder."
TEXT_IN_USE = ("The folder {dir} is in use by another installation. Wait until it has finished, "
               "or choose another folder.")
TEXT_WAITING = "Waiting for another installation into {dir} to finish..."
# Each counted call of the copy (an open, a write, a rename) takes this long:
# a kit of a few small files takes seconds, its rollback a few tenths.
PACE_US = 20000


def paced_kit(suite):
    return fault_kit(suite, "paced", [("p%02d.cfg" % i, b"the kit's p%02d\n" % i, KIT_MTIME)
                                      for i in range(24)])


def kit_files(target):
    return len([n for n in os.listdir(target) if n.startswith("p")]) if os.path.isdir(target) else 0


def title(run):
    return xdotool("getwindowname", run.main).strip()


def to_progress(run, target):
    run.start()
    run.wait_main_window()
    run.click("next")
    run.type_path(target)
    run.click("next", settle=False)


def case_cancel_question_holds(suite):
    """Escape during a paced copy, and the question left open: the copy waits
    at its next file. Yes then takes everything back (the title and the bar
    say that the changes are being rolled back), status 3, no starter file;
    No lets the copy go on to its end; SIGTERM while the question is open
    ends the run rolled back with status 3, never a hang."""
    def check(name, answer):
        run = suite.new_run("cancel-held-" + name, kit=paced_kit(suite))
        target = os.path.join(run.root, "target")
        before = make_old_target(target, older=())
        run.shim(slow_us=PACE_US)
        to_progress(run, target)
        wait_until(lambda: kit_files(target) >= 8, T_INSTALL, "the copy to be under way", run=run)
        run.press("Escape")
        run.wait_box()
        # The file under way when the question came may still end.
        time.sleep(0.5)
        held = kit_files(target)
        time.sleep(2.0)
        expect_eq(kit_files(target), held, "files copied while the question was open")
        if answer == "sigterm":
            os.kill(run.proc.pid, signal.SIGTERM)
            run.finish(EXIT_CANCELLED)
        elif answer == "yes":
            # Answered by hand: the rollback takes a few tenths of a second,
            # and its title is looked for from the moment of the answer.
            wid = run.wait_box()
            expect_eq(run.box_text(wid), TEXT_ACCEPT_CANCEL, "message box text")
            xdotool("windowfocus", "--sync", wid)
            xdotool("key", "--clearmodifiers", "--delay", "80", "Tab", "Tab", "Return")
            seen = set()

            def restored():
                seen.add(title(run))
                try:
                    return snapshot(target) == before
                except FileNotFoundError:
                    # A file went between the listing and its look: the
                    # rollback is still under way.
                    return False
            wait_until(restored, T_INSTALL, "the target to be restored", poll=0.01, run=run)
            time.sleep(SETTLE)
            seen.add(title(run))
            expect(TEXT_ROLLING_BACK + " \u2013 " + TITLE["en"] in seen,
                   "the title during the rollback: seen %r" % sorted(seen))
            run.expect_no_box("after the rollback")
            run.click("next")
            run.finish(EXIT_CANCELLED)
        else:
            run.answer_box(TEXT_ACCEPT_CANCEL, "no")
            wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                       "the starter file after the installation", run=run)
            expect_eq(kit_files(target), 24, "files copied after No")
            run.click("next")
            run.finish(EXIT_INSTALLED)
            return
        expect_eq(snapshot(target), before, "the target after the cancellation")
        expect_eq(read_starter(run.home), None, "the starter file")

    run_rows(suite, [("yes", "yes"), ("no", "no"), ("sigterm", "sigterm")], check)
    return None


def read_only(suite, path):
    os.makedirs(path)
    suite.mount(["--bind"], path, "a bind mount", source=path)
    suite.mount(["-o", "remount,bind,ro"], path, "a read-only bind mount", register=False)


def case_unusable_folder(suite):
    """Next on the path page with a folder the run cannot use: a file, a
    folder below a file, a folder in a read-only file system, a folder that
    another run holds. The wizard stays on the page with a box that says why
    (the busy one after a wait that shows a moving bar, during which Escape
    asks at once), nothing is touched, and another folder then installs."""
    def check(name, make, reason):
        run = suite.new_run("unusable-" + name)
        good = os.path.join(run.root, "good")
        folder, place, cleanup = make(run)
        try:
            kept = tree_state(place)
            run.start()
            run.wait_main_window()
            run.click("next")
            run.type_path(folder)
            run.click("next", settle=False)
            if reason is None:
                # Busy: the wait shows, and the window answers meanwhile.
                waiting = TEXT_WAITING.format(dir=folder) + " \u2013 " + TITLE["en"]
                wait_until(lambda: title(run) == waiting, 3, "the title during the wait", run=run)
                started = time.monotonic()
                run.press("Escape")
                run.wait_box(timeout=1.5)
                expect(time.monotonic() - started < 1.5, "the question came during the wait")
                run.answer_box(TEXT_ACCEPT_CANCEL, "no")
                run.answer_box(TEXT_IN_USE.format(dir=folder), "ok")
            else:
                run.answer_box(TEXT_UNUSABLE.format(dir=folder, reason=reason), "ok")
            run.expect_running("after the refusal")
            expect_tree(kept, place, "around the refused folder")
            expect_eq(run.entry_text(), folder, "the path page after the refusal")
            run.type_path(good)
            run.click("next")
            wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                       "the starter file after the installation", run=run)
            expect_installed(good, TREE)
            run.click("next")
            run.finish(EXIT_INSTALLED)
        finally:
            cleanup()

    def a_file(run):
        place = os.path.join(run.root, "place")
        make_user_tree(place, {"a-file": b"a file of the user's\n"})
        return os.path.join(place, "a-file"), place, lambda: None

    def below_a_file(run):
        path, place, cleanup = a_file(run)
        return os.path.join(path, "below"), place, cleanup

    def read_only_folder(run):
        place = os.path.join(run.root, "place")
        read_only(suite, place)
        return os.path.join(place, "templates"), place, lambda: None

    def busy_folder(run):
        # Another run holds the folder: held through the shim as it comes to
        # replace the older a-first.cfg, its lock taken.
        other = suite.new_run("unusable-busy-other").headless()
        target = os.path.join(other.root, "place", "target")
        make_old_target(target, older=("a-first.cfg",))
        hold_at(other, target, "a-first.cfg")
        other.start("-S", "-D" + target)
        wait_at_hold(other, "the other run to hold the folder")

        def let_go():
            release_hold(other, T_INSTALL, lambda: False)
            other.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        return target, os.path.dirname(target), let_go

    run_rows(suite, [
        ("file", a_file, os.strerror(errno.ENOTDIR)),
        ("below-file", below_a_file, os.strerror(errno.ENOTDIR)),
        ("read-only", read_only_folder, os.strerror(errno.EROFS)),
        ("busy", busy_folder, None),
    ], check)
    return None


def case_escape_finished(suite):
    """Escape and the window's close on a finished page do what Finish does:
    no question; the success page opens the description when its box is
    ticked; the page after a cancellation ends with status 3."""
    def check(name, how, cancelled):
        run = suite.new_run("escape-finished-" + name, kit="slow" if cancelled else "normal")
        target = os.path.join(run.root, "target")
        if cancelled:
            hold_at(run, target, "a-old.cfg")
            make_old_target(target, older=("a-old.cfg",))
        to_progress(run, target)
        if cancelled:
            wait_at_hold(run, "the copy to be held")
            run.press("Escape")
            run.answer_box(TEXT_ACCEPT_CANCEL, "yes")
            release_hold(run, T_INSTALL, lambda: False)
            wait_until(lambda: title(run) == TITLE["en"] and not os.path.exists(run.hold_file), T_INSTALL,
                       "the page after the cancellation", run=run)
        else:
            wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                       "the starter file after the installation", run=run)
        time.sleep(SETTLE)
        if how == "escape":
            run.press("Escape")
        else:
            run.close_window()
        run.finish(EXIT_CANCELLED if cancelled else EXIT_INSTALLED)
        if not cancelled:
            wait_until(run.xdg_calls, 10, "xdg-open to be called")
            expect_eq(run.xdg_calls(), [[os.path.join(target, DOC_EN)]], "xdg-open calls")

    run_rows(suite, [("success-escape", "escape", False), ("success-close", "close", False),
                     ("cancelled-escape", "escape", True)], check)
    return None


def case_back_after_failure(suite):
    """A run that fails at the templates directory (a file that another
    program puts where the kit needs a folder) offers Back on its error page:
    the path page again with that folder, and another folder installs from
    the kit opened anew; the first is as it was but for the other program's
    file."""
    run = suite.new_run("back-after-failure")
    target = os.path.join(run.root, "target")
    other = os.path.join(run.root, "other")
    before = make_old_target(target)
    planted = plant_conflict(run, target)
    to_progress(run, target)
    run.answer_box(None, "ok", matches=failure_box(TEXT_INSTALL_ERROR))
    run.expect_running("on the error page")
    run.click("back")
    expect_eq(run.entry_text(), target, "the path page after Back")
    run.type_path(other)
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(other, TREE)
    expect_eq(listed_dirs(read_starter(run.home)), [other], "directories in the starter file")
    run.click("next")
    run.finish(EXIT_INSTALLED)
    os.remove(planted)
    expect_unchanged(before, target, "the folder that failed")
    return run
