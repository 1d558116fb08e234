"""The wizard as a person uses it: clicks through the pages, typing, the
keyboard alone, Back, Cancel and Escape and the window's close, the silent
wizard, failures and their boxes, the command line, hostile paths, -D, a
signal during the installation, and the question about templates the
person changed."""

import os
import re
import shutil
import signal
import time

from .kits import DOC_EN, KIT_MTIME, TREE, write_kit
from .run import CHECKBOX, hold_at, plant_conflict, release_hold, temporary_prefix, wait_at_hold
from .shim import WRITES, shim_log
from .support import (CaseFailure, EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      SETTLE, T_INSTALL, expect, expect_eq, wait_until)
from .texts import (TEXT_ACCEPT_CANCEL, TEXT_CHANGED, TEXT_EMPTY_TARGET, TEXT_INSTALL_ERROR, TEXT_NOVIEWER,
                    TEXT_VIEWER_FAILED, TITLE, failure_box, text_badarg, text_nosource)
from .tree import (DEFAULT_TARGET_REL, LIST_KEY, backslashed, describe_difference, expect_installed,
                   expect_unchanged, listed_dirs, make_old_target, paths, read_starter, snapshot)
from .x11 import transient_for, xdotool


def case_clickthrough(suite):
    """Welcome, target directory typed Windows-style with backslashes,
    progress, success, Finish opens the English description."""
    run = suite.new_run("clickthrough")
    target = os.path.join(run.root, "target", "t")
    run.start()
    run.wait_main_window()
    run.shot("wizard-1-welcome.png")
    run.click("next")
    expect_eq(run.entry_text(), run.default_target() + "/", "proposed directory")
    if suite.shots:
        # The picture shows what a user sees, not the private test path.
        run.type_path("/home/user/" + DEFAULT_TARGET_REL + "/")
        xdotool("key", "--clearmodifiers", "Home")
        time.sleep(SETTLE)
        run.shot("wizard-2-directory.png")
    typed = backslashed(target)
    run.type_path(typed)
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    time.sleep(SETTLE)
    run.expect_no_box("after a successful installation")
    run.expect_running("on the success page")
    run.shot("wizard-4-success.png")
    expect_installed(target, TREE)
    expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
    run.click("next")  # Finish
    run.finish(EXIT_INSTALLED)
    wait_until(run.xdg_calls, 10, "xdg-open to be called")
    expect_eq(run.xdg_calls(), [[os.path.join(target, DOC_EN)]], "xdg-open calls")
    return run


def case_back_discards_edit(suite):
    """An edit not confirmed with Next is gone after Back; the installation
    goes to the proposed directory. Finish with the box unchecked opens
    nothing."""
    run = suite.new_run("back-discards-edit")
    elsewhere = os.path.join(run.root, "elsewhere")
    run.start()
    run.wait_main_window()
    run.click("next")
    proposed = run.default_target() + "/"
    expect_eq(run.entry_text(), proposed, "proposed directory")
    run.type_path(elsewhere)
    run.click("back")
    run.expect_no_box("after Back")
    run.click("next")
    expect_eq(run.entry_text(), proposed, "the entry after Back and Next")
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(run.default_target(), TREE)
    expect(not os.path.exists(elsewhere), "the unconfirmed edit was installed into")
    expect_eq(listed_dirs(read_starter(run.home)), [run.default_target()],
              "directories in the starter file")
    run.click(CHECKBOX)  # "Open description" off
    run.click("next")
    run.finish(EXIT_INSTALLED)
    time.sleep(1)
    expect_eq(run.xdg_calls(), [], "xdg-open calls with the box unchecked")
    return run


def case_empty_path(suite):
    """An empty path: the message, and the page stays usable."""
    run = suite.new_run("empty-path")
    target = os.path.join(run.root, "t2")
    run.start()
    run.wait_main_window()
    run.click("next")
    run.type_path("")
    run.click("next")
    run.answer_box(TEXT_EMPTY_TARGET, "ok")
    run.expect_running("after the empty-path message")
    expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    # Still the directory page: the entry takes a path and Next installs.
    run.type_path(target)
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(target, TREE)
    run.click("next")
    run.finish(EXIT_INSTALLED)
    return run


def case_escape(suite):
    """Escape and Cancel ask first; No keeps the wizard, Yes ends it with
    status 3 and nothing installed. Closing the window ends it too."""
    for how in ("escape", "cancel-button"):
        run = suite.new_run("question-" + how)
        run.start()
        run.wait_main_window()

        def ask(choice):
            if how == "escape":
                run.press("Escape")
            else:
                run.click("cancel")
            run.answer_box(TEXT_ACCEPT_CANCEL, choice)

        ask("no")  # welcome page
        run.expect_running("after No on the welcome page")
        run.expect_no_box("after No")
        run.click("next")
        expect_eq(run.entry_text(), run.default_target() + "/",
                  "the directory page after No")
        ask("no")  # directory page
        run.expect_running("after No on the directory page")
        ask("yes")
        run.finish(EXIT_CANCELLED)
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")
        expect_eq(read_starter(run.home), None, "the starter file")
        expect_eq(run.xdg_calls(), [], "xdg-open calls")

    # The window manager's close asks the same question, on the welcome
    # page as on the directory page: a slip of the hand ends nothing.
    run = suite.new_run("question-window-close")
    run.start()
    run.wait_main_window()
    run.close_window()
    run.answer_box(TEXT_ACCEPT_CANCEL, "no")
    run.expect_running("after No to the window's close on the welcome page")
    run.click("next")
    run.close_window()
    run.answer_box(TEXT_ACCEPT_CANCEL, "yes")
    run.finish(EXIT_CANCELLED)
    expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    return None


def case_cancel_install(suite):
    """Cancel, Escape or the window manager's close during a slow
    installation ask as on the other pages; Yes: the worker rolls back (an
    older file it replaced and an older FIFO it moved come back), the error
    page comes without an error box, Finish ends with status 3, the target
    is as it was."""
    if suite.shots:
        # For the picture only: the progress page while the copy runs.
        run = suite.new_run("progress-picture", kit="slow")
        target = os.path.join(run.root, "target")
        run.start()
        run.wait_main_window()
        run.click("next")
        run.type_path(target)
        run.click("next", settle=False)
        wait_until(lambda: os.path.exists(target), T_INSTALL, "the installation to start",
                   poll=0.005, run=run)
        run.shot("wizard-3-progress.png")
        run.click("cancel")
        run.answer_box(TEXT_ACCEPT_CANCEL, "yes")
        wait_until(lambda: not os.path.exists(target), T_INSTALL, "the rollback", run=run)
        run.click("next")
        run.finish(EXIT_CANCELLED)

    for how in ("cancel-button", "escape", "window-close"):
        run = suite.new_run("cancel-install-" + how, kit="slow")
        target = os.path.join(run.root, "target")
        # The kit's first file is older in the target: the worker replaces it
        # before it first looks at the cancel flag, so the rollback has a
        # backup to restore. The worker is held at its second file until
        # this test lets it go (hold_at).
        held_rel = os.path.join("d000", "f000.bin")
        before = make_old_target(target, older=("a-old.cfg",), held=held_rel)
        hold_at(run, target, held_rel)
        run.start()
        run.wait_main_window()
        run.click("next")
        run.type_path(target)
        # The cancellation follows Next at once, as fast hands would do it;
        # the events queue up and reach the wizard's progress loop.
        if how == "cancel-button":
            run.click_both("next", "cancel")
        elif how == "escape":
            run.click_and_press("next", "Escape")
        else:
            run.click("next", settle=False)
            run.close_window()
        # The question, answered while the worker waits at the held file.
        run.answer_box(TEXT_ACCEPT_CANCEL, "yes")
        # A worker that saw the cancellation after the first file restores
        # the target without ever reaching the held file.
        held = release_hold(run, T_INSTALL, lambda: snapshot(target) == before)
        print("    the worker %s at the held file" % ("was held" if held else "stopped before"))
        # The rollback puts the target back while the wizard waits.
        try:
            wait_until(lambda: paths(target) == set(before),
                       T_INSTALL, "the target to be restored", run=run)
        except CaseFailure as e:
            raise CaseFailure("%s\n%s" % (e, describe_difference(before, snapshot(target))))
        time.sleep(1)
        run.expect_running("after the cancellation")
        run.expect_no_box("after the cancellation")
        expect_unchanged(before, target, "the target after the rollback")
        expect_eq(read_starter(run.home), None, "the starter file")
        if how == "cancel-button":
            run.shot("wizard-5-error.png")
        run.click("next")  # Finish on the error page
        run.finish(EXIT_CANCELLED)
        expect_unchanged(before, target, "the target after Finish")
        expect_eq(read_starter(run.home), None, "the starter file")
        expect_eq(run.xdg_calls(), [], "xdg-open calls from the error page")
    return None


def case_progress_bytes(suite):
    """A kit of one large file: while the file is written, the progress
    (the percentage the window's title shows with the page) is between 0 and
    100, not at 0 until the file is whole. The copy is held in the middle of
    the file through the crash shim: a first run finds, in the shim's log,
    which counted call writes the middle of it."""
    def drive(run, target):
        run.start()
        run.wait_main_window()
        run.click("next")
        run.type_path(target)
        run.click("next", settle=False)

    run = suite.new_run("progress-bytes-count", kit="onebig")
    target = os.path.join(run.root, "target")
    log = os.path.join(run.root, "shim.log")
    run.shim(log=log)
    drive(run, target)
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    run.click("next")
    run.finish(EXIT_INSTALLED)
    # The templates directory does not exist yet: the file is written in the
    # directory staged beside it (an existing one: under a temporary name).
    staged = os.path.join(os.path.dirname(target), ".qrw5-staging-")
    writes = [c.number for c in shim_log(log)
              if c.function in WRITES and (c.path.startswith(temporary_prefix(target, 0))
                                           or c.path.startswith(staged) and "/.qrw5-run-" not in c.path)]
    expect(len(writes) >= 16, "writes of the large file: %d" % len(writes))
    middle = writes[len(writes) // 2]
    suite.forget(run)

    run = suite.new_run("progress-bytes", kit="onebig")
    target = os.path.join(run.root, "target")
    run.hold_file = os.path.join(run.root, "hold")
    run.shim(hold_at=middle, hold_file=run.hold_file)
    drive(run, target)
    wait_at_hold(run, "the copy to be held in the middle of the file")
    time.sleep(1.0)  # the wizard shows what the worker published within a tick
    title = xdotool("getwindowname", run.main).strip()
    m = re.fullmatch(r"(\d+)% \u2013 " + re.escape(TITLE["en"]), title)
    expect(m is not None, "the title while copying: %r" % title)
    expect(0 < int(m.group(1)) < 100, "the progress in the middle of the file: %s%%" % m.group(1))
    run.shot("wizard-3-progress-bytes.png")
    os.remove(run.hold_file)
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    time.sleep(SETTLE)
    expect_eq(xdotool("getwindowname", run.main).strip(), TITLE["en"], "the title on the success page")
    run.click("next")
    run.finish(EXIT_INSTALLED)
    return run


def case_keyboard(suite):
    """The wizard without a mouse: Return moves on from every page (Next is
    focused and the default), also from the path entry; Alt+C is Cancel and
    asks; Return on the last page is Finish."""
    run = suite.new_run("keyboard")
    target = os.path.join(run.root, "typed")
    run.start()
    run.wait_main_window()
    run.press("alt+c")
    run.answer_box(TEXT_ACCEPT_CANCEL, "no")
    run.press("Return")  # welcome -> directory page
    run.type_path(target)  # leaves the focus in the entry
    run.press("Return")  # Return in the entry is Next
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(target, TREE)
    time.sleep(SETTLE)
    run.press("Return")  # Finish
    run.finish(EXIT_INSTALLED)
    wait_until(run.xdg_calls, 10, "xdg-open to be called")
    expect_eq(run.xdg_calls(), [[os.path.join(target, DOC_EN)]], "xdg-open calls")
    return run


def case_silent(suite):
    """-S: no button pressed, the files installed, the starter file written."""
    # The proposed directory is the default one when there is no starter file.
    run = suite.new_run("silent-default")
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_installed(run.default_target(), TREE)
    lines = read_starter(run.home)
    expect(lines and lines[0] == LIST_KEY + "=" + run.default_target(),
           "starter file: %r" % lines)
    expect_eq(run.xdg_calls(), [], "xdg-open calls in a silent run")

    # A starter file naming an unusable directory first and a usable one
    # second: the usable one is proposed, other keys survive the rewrite.
    run = suite.new_run("silent-starter")
    blocker = os.path.join(run.root, "blocker")
    with open(blocker, "wb") as f:
        f.write(b"a file, so nothing can be created below it\n")
    bad = os.path.join(blocker, "sub")
    good = os.path.join(run.root, "good dir")
    os.makedirs(good)
    run.write_starter(["DefaultVersion=8.3", LIST_KEY + "=" + bad, LIST_KEY + "=" + good,
                       "CommonInfoBases=/srv/bases"])
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_installed(good, TREE)
    lines = read_starter(run.home)
    expect_eq(listed_dirs(lines)[0], good, "first directory in the starter file")
    expect(bad in listed_dirs(lines), "the other directory was dropped: %r" % lines)
    expect("DefaultVersion=8.3" in lines and "CommonInfoBases=/srv/bases" in lines,
           "other keys lost: %r" % lines)

    # Only the base set's per-user file lists directories: its first is
    # proposed, and only that file is written afterwards.
    run = suite.new_run("silent-base-starter")
    good = os.path.join(run.root, "base good")
    os.makedirs(good)
    base_file = run.write_starter(["InstalledLocation=/opt/x", LIST_KEY + "=" + good], base=True)
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_installed(good, TREE)
    with open(base_file, "rb") as f:
        lines = f.read().decode().splitlines()
    expect_eq(listed_dirs(lines), [good], "directories in the base starter file")
    expect("InstalledLocation=/opt/x" in lines, "other keys lost: %r" % lines)
    expect_eq(read_starter(run.home), None, "the normal per-user starter file")

    # A proposed directory that is a URL is emptied; a silent run must not
    # install relative to the working directory.
    run = suite.new_run("silent-url")
    os.makedirs(os.path.join(run.cwd, "http:", "example.org"))  # so that it counts as writable
    run.write_starter([LIST_KEY + "=http://example.org"])
    run.start("-S")
    run.answer_box(TEXT_EMPTY_TARGET, "ok")
    run.finish(EXIT_CANNOT_START)
    expect_eq(sorted(os.listdir(os.path.join(run.cwd, "http:", "example.org"))), [],
              "the URL directory")
    expect_eq(snapshot(run.default_target()), None, "the default directory")
    return None


def case_silent_failure(suite):
    """A silent installation that cannot complete: the error box, status 1,
    the target as it was."""
    # A regular file where a directory of the kit must go; an older file of
    # the kit is replaced before that and must come back.
    run = suite.new_run("silent-failure-subdir")
    before = make_old_target(run.default_target(), extra_conflict="zz-sub")
    run.start("-S")
    run.answer_box(None, "ok", matches=failure_box(TEXT_INSTALL_ERROR))
    run.finish(EXIT_FAILED)
    expect_unchanged(before, run.default_target(), "the target")
    expect_eq(read_starter(run.home), None, "the starter file")

    # A regular file where the target directory itself must be.
    run = suite.new_run("silent-failure-target-file")
    target = run.default_target()
    os.makedirs(os.path.dirname(target))
    with open(target, "wb") as f:
        f.write(b"not a directory\n")
    before = snapshot(target)
    run.start("-S")
    run.answer_box(None, "ok", matches=failure_box(TEXT_INSTALL_ERROR))
    run.finish(EXIT_FAILED)
    expect_unchanged(before, target, "the file in place of the target")
    expect_eq(read_starter(run.home), None, "the starter file")
    return None


def case_failure_interactive(suite):
    """An installation that fails after it has replaced a file (a file that
    another program puts where the kit needs a folder): the error box, the
    error page, Finish ends with status 1 and opens nothing, the target is as
    it was but for the other program's file."""
    run = suite.new_run("failure-interactive")
    target = os.path.join(run.root, "target")
    before = make_old_target(target)
    planted = plant_conflict(run, target)
    run.start()
    run.wait_main_window()
    run.click("next")
    run.type_path(target)
    run.click("next")
    run.answer_box(None, "ok", matches=failure_box(TEXT_INSTALL_ERROR))
    run.expect_running("on the error page")
    run.expect_no_box("on the error page")
    run.click("next")  # Finish
    run.finish(EXIT_FAILED)
    expect(os.path.isfile(planted), "the other program's file is gone")
    os.remove(planted)
    expect_unchanged(before, target, "the target")
    expect_eq(read_starter(run.home), None, "the starter file")
    time.sleep(1)
    expect_eq(run.xdg_calls(), [], "xdg-open calls from the error page")


def case_command_line(suite):
    """usecwd only as the first argument and exactly so; -S in its spellings."""
    table = [
        # args, kit in the working directory?, outcome
        (("usecwd", "-S"), True, "installed"),
        (("usecwd",), False, "no kit"),
        (("-s",), False, "installed"),
        (("/s",), False, "installed"),
        (("/S",), False, "installed"),
        # An argument that means nothing stops the program before anything
        # is touched: a box naming it, status 2.
        (("-S", "usecwd"), False, "unknown usecwd"),    # usecwd counts only first
        (("usecwdx", "-S"), True, "unknown usecwdx"),
        (("--bogus", "-S"), False, "unknown --bogus"),
        (("-S", "/data/templates"), False, "unknown /data/templates"),
    ]
    for args, in_cwd, outcome in table:
        run = suite.new_run("args-" + "_".join(a.strip("-/") for a in args), kit_in_cwd=in_cwd)
        try:
            run.start(*args)
            if outcome == "installed":
                run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
                expect_installed(run.default_target(), TREE)
            elif outcome == "no kit":
                looked = run.cwd if args[:1] == ("usecwd",) else run.appdir
                run.answer_box(text_nosource(os.path.join(looked, "qrw5.efd")), "ok")
                run.finish(EXIT_CANNOT_START)
                expect_eq(snapshot(run.default_target()), None, "the proposed directory")
            elif outcome.startswith("unknown "):
                run.expect_refused_start(text_badarg(outcome[len("unknown "):]),
                                         "for an unknown argument")
                expect_eq(snapshot(run.default_target()), None, "the proposed directory")
                expect_eq(sorted(os.listdir(run.cwd)), [] if not in_cwd else ["qrw5.efd"],
                          "files made in the working directory")
                expect_eq(read_starter(run.home), None, "the starter file")
        except CaseFailure as e:
            raise CaseFailure("qrw5-setup %s: %s" % (" ".join(args), e))

    # --help needs no display and no kit.
    run = suite.new_run("help", kit=None)
    run.env.pop("DISPLAY", None)
    run.start("--help")
    run.finish(0, timeout=30)
    with open(run.stdout_path, "rb") as f:
        usage = f.read().decode("utf-8", "replace")
    for word in ("usecwd", "-S", "-L", "0", "1", "2", "3", "installed", "cancelled"):
        expect(word in usage, "--help lacks %r:\n%s" % (word, usage))
    return None


def case_hostile_paths(suite):
    """A home directory and a typed target with blanks, quotes, $, backquotes,
    * and non-ASCII letters: every shell command the program runs must take
    them as they are."""
    run = suite.new_run("hostile-paths", home_name="home 'h\u00fc' $HOME")
    target = os.path.join(run.root, "t 'q' \"d\" $PATH `id` ; * & x")
    run.start()
    run.wait_main_window()
    run.click("next")
    expect_eq(run.entry_text(), run.default_target() + "/", "proposed directory")
    run.type_path(target)
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(target, TREE)
    expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
    run.click("next")
    run.finish(EXIT_INSTALLED)
    wait_until(run.xdg_calls, 10, "xdg-open to be called")
    expect_eq(run.xdg_calls(), [[os.path.join(target, DOC_EN)]], "xdg-open calls")
    # A path split or expanded by a shell would leave its pieces about.
    expect_eq(sorted(os.listdir(run.cwd)), [], "files made in the working directory")
    expect_eq(sorted(os.listdir(run.root)),
              sorted([os.path.basename(run.home), os.path.basename(target), "app", "cwd",
                      "fakebin", "tmp", "stdout.txt", "stderr.txt", "xdg-open.log"]),
              "entries of the run directory")
    return run


def case_target_option(suite):
    """-D in the wizard: the path page shows it, Next installs there and
    records it; the silent wizard installs there; an empty -D is refused
    with a box and status 2."""
    run = suite.new_run("target-option")
    target = os.path.join(run.root, "ziel \u00fc 'q' $HOME")
    run.start("-D" + backslashed(target) + "\\")
    run.wait_main_window()
    run.click("next")
    expect_eq(run.entry_text(), target + "/", "the path page")
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    expect_installed(target, TREE)
    expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
    run.click(CHECKBOX)
    run.click("next")
    run.finish(EXIT_INSTALLED)

    run = suite.new_run("target-option-silent")
    target = os.path.join(run.root, "silent target")
    run.start("-S", "-D" + target)
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_installed(target, TREE)
    expect_eq(snapshot(run.default_target()), None, "the proposed directory")

    for args in (("-D",), ("-S", "-D")):
        run = suite.new_run("target-option-empty%s" % ("-silent" if "-S" in args else ""))
        run.start(*args)
        run.expect_refused_start(TEXT_EMPTY_TARGET, "for an empty -D")
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    return None


def case_gui_signal(suite):
    """SIGTERM to the wizard during its installation: it rolls back to the
    exact tree before, closes its window itself and ends with status 3."""
    held_rel = os.path.join("d000", "f000.bin")
    for silent in (False, True):
        run = suite.new_run("gui-signal%s" % ("-silent" if silent else ""), kit="slow")
        target = os.path.join(run.root, "target")
        before = make_old_target(target, older=("a-old.cfg",), held=held_rel)
        hold_at(run, target, held_rel)
        if silent:
            run.start("-S", "-D" + target)
        else:
            run.start()
            run.wait_main_window()
            run.click("next")
            run.type_path(target)
            run.click("next", settle=False)
        wait_at_hold(run, "the worker to reach the held file")
        os.kill(run.proc.pid, signal.SIGTERM)
        time.sleep(1.0)
        run.expect_running("after the signal: the rollback is not done")
        release_hold(run, T_INSTALL, lambda: snapshot(target) == before)
        run.finish(EXIT_CANCELLED, timeout=T_INSTALL)
        expect_unchanged(before, target, "the target after the rollback")
        expect_eq(read_starter(run.home), None, "the starter file")
        expect_eq(run.xdg_calls(), [], "xdg-open calls")
    return None


def case_changed_question(suite):
    """A newer kit over a template the person changed: after Next on the
    directory page one question names it (the box the wizard's own);
    Escape there copies nothing and leaves the directory page; "Keep my
    versions" (its access key) leaves the person's file, "Replace them"
    replaces it. The template they did not touch is brought up to date
    either way."""
    def kit(name, version, mtime):
        entries = [("a.cfg", b"a=%d\n" % version, mtime), ("sub/b.cfg", b"b=%d\n" % version, mtime)]
        return write_kit(os.path.join(suite.workdir, "kit-changed-%s.efd" % name), entries,
                         (("en", "Templates", "Vendor", ""),))

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    old_kit = kit("old", 1, KIT_MTIME)
    new_kit = kit("new", 2, KIT_MTIME + 3600)
    question = TEXT_CHANGED % "sub/b.cfg"
    for answer, key, after in (("keep", "alt+k", b"b=mine\n"), ("replace", "alt+r", b"b=2\n")):
        run = suite.new_run("changed-" + answer, kit=old_kit)
        target = os.path.join(run.root, "templates")
        untouched, mine = os.path.join(target, "a.cfg"), os.path.join(target, "sub", "b.cfg")
        run.start("-S", "-D" + target)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        with open(mine, "wb") as f:
            f.write(b"b=mine\n")
        # Edited before the new kit was made: by its time alone the kit's
        # would replace it.
        os.utime(mine, (KIT_MTIME + 60, KIT_MTIME + 60))
        shutil.copyfile(new_kit, os.path.join(run.appdir, "qrw5.efd"))
        run.start("-D" + target)
        run.wait_main_window()
        run.click("next")
        run.click("next")
        if answer == "keep":
            run.answer_box(question, "Escape")
            run.expect_running("after Escape in the question")
            expect_eq(run.entry_text(), target, "the directory page after Escape")
            expect_eq((read(untouched), read(mine)), (b"a=1\n", b"b=mine\n"), "the files after Escape")
            run.click("next")
        expect_eq(transient_for(run.wait_box()), run.main, "the question's WM_TRANSIENT_FOR")
        run.answer_box(question, key)
        wait_until(lambda: read(untouched) == b"a=2\n", T_INSTALL, "the untouched file replaced", run=run)
        time.sleep(SETTLE)
        run.expect_no_box("after the installation")
        expect_eq(read(mine), after, "the changed file after " + answer)
        run.click("next")
        run.finish(EXIT_INSTALLED)
    return None


def case_viewer_fails(suite):
    """Finish with the description asked for, and xdg-open cannot open it:
    it ends with status 3 (no program for the type), or there is none at
    all. A box says so, naming the document (and the status); the
    installation stands, and the program ends with status 0 once it is
    answered."""
    for how in ("status-3", "missing"):
        run = suite.new_run("viewer-" + how)
        target = os.path.join(run.root, "target")
        document = os.path.join(target, DOC_EN)
        if how == "missing":
            os.remove(os.path.join(run.fakebin, "xdg-open"))
            run.env["PATH"] = run.fakebin
            expected = TEXT_NOVIEWER % document
        else:
            with open(os.path.join(run.fakebin, "xdg-open"), "w") as f:
                f.write("#!/bin/sh\nexit 3\n")
            expected = TEXT_VIEWER_FAILED % (document, 3)
        run.start("-D" + target)
        run.wait_main_window()
        run.click("next")
        run.click("next")  # into the directory given
        wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                   "the starter file after the installation", run=run)
        time.sleep(SETTLE)
        run.click("next")  # Finish, "open description" on
        suite.shot(run.wait_box(), "viewer-%s-box.png" % how)
        run.answer_box(expected, "ok")
        run.finish(EXIT_INSTALLED)
        expect_installed(target, TREE)
    return None
