"""Runs without a display (and without the window's module): the lines on
standard error in the chosen language, -D and the arguments, failures,
kits that cannot be used, signals, progress on a terminal, the same tree
as the silent wizard's, and a start that needs a display and has none."""

import errno
import os
import re
import shutil
import signal
import threading
import time

from .kits import SLOW_FILES, TREE, damaged_kits
from .run import hold_at, release_hold, wait_at_hold
from .support import (CaseFailure, CaseSkipped, EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED,
                      EXIT_INSTALLED, GTK_MODULE, T_HANG, T_INSTALL, expect, expect_eq)
from .texts import (LANGS, SUMMARY, SUMMARY_LINE, TEXTS, TEXT_EMPTY_TARGET, TEXT_RELATIVE_TARGET,
                    headless_lines, installing_line, nospace_pattern, text_badarg, text_nosource)
from .tree import (LIST_KEY, STARTER_REL, backslashed, describe_difference, expect_installed,
                   expect_unchanged, listed_dirs, make_old_target, read_starter, snapshot)


def record_loads(run):
    """Has the loader keep its own record of what the run opens."""
    run.env["LD_DEBUG"] = "files"
    run.env["LD_DEBUG_OUTPUT"] = os.path.join(run.root, "ld-files")


def expect_no_window_module(run, what):
    """The run (record_loads) loaded neither the window module nor GTK."""
    loaded = ""
    for name in os.listdir(run.root):
        if name.startswith("ld-files"):
            with open(os.path.join(run.root, name), errors="replace") as f:
                loaded += f.read()
    expect("libc.so" in loaded, "the loader's record was not written")
    expect("qrw5-setup-gtk" not in loaded and "libgtk" not in loaded,
           "%s loaded the window module" % what)


def case_headless(suite):
    """-S without a display: the proposed directory, the lines of the pages on
    standard error in the chosen language, naming the directory, the starter
    file written, status 0; a run again finds nothing to copy and says so; in
    a Latin-1 locale the lines are Latin-1."""
    for lang in LANGS:
        run = suite.new_run("headless-" + lang).headless()
        run.write_starter(["DefaultVersion=8.3", LIST_KEY + "=" + os.path.join(run.root, "missing", "x")])
        # With no display named the window module (and GTK with it) is never
        # loaded.
        record_loads(run)
        run.start("-S", "-L" + lang)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        expect_no_window_module(run, "a run without a display")
        run.expect_stderr(headless_lines(lang, "installed", target=run.default_target()))
        expect_installed(run.default_target(), TREE)
        lines = read_starter(run.home)
        expect_eq(listed_dirs(lines), [run.default_target(), os.path.join(run.root, "missing", "x")],
                  "directories in the starter file")
        expect("DefaultVersion=8.3" in lines, "other keys lost: %r" % lines)
        expect_eq(run.xdg_calls(), [], "xdg-open calls")
        expect_eq(sorted(os.listdir(run.cwd)), [], "files made in the working directory")

        # The same again: every file up to date, nothing copied, and the
        # last line says so instead of an installation.
        before = snapshot(run.default_target())
        run.start("-S", "-L" + lang)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        t = TEXTS[lang]
        run.expect_stderr([t["welcome"] + t["normal"], installing_line(lang, run.default_target()),
                           t["up_to_date"].format(dir=run.default_target(), kept=len(TREE)), SUMMARY_LINE])
        expect_eq(snapshot(run.default_target()), before, "the directory after a run with nothing to copy")

    # The locale's encoding, not always UTF-8.
    run = suite.new_run("headless-latin1").headless()
    try:
        run.use_locale("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1")
    except CaseSkipped as e:
        print("    SKIP the Latin-1 run: %s" % e)
        return None
    before = make_old_target(run.default_target(), extra_conflict="zz-sub")
    run.start("-S")  # German from the locale
    run.finish(EXIT_FAILED, timeout=T_INSTALL)
    run.expect_stderr(headless_lines("de", "failed"), encoding="latin-1")
    expect_unchanged(before, run.default_target(), "the target")
    return None


def case_headless_target(suite):
    """-D without a display: a new directory whose name has blanks, quotes, $
    and non-ASCII letters, written with backslashes, is made, installed into
    and recorded; an empty -D is refused with status 2."""
    for lang in LANGS:
        run = suite.new_run("headless-target-" + lang).headless()
        target = os.path.join(run.root, "neu \u00e4\u0448 $HOME 'q' `id`", "sub dir")
        run.start("-S", "-D" + backslashed(target), "-L" + lang)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines(lang, "installed", target=target))
        expect_installed(target, TREE)
        expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")
        expect_eq(sorted(os.listdir(run.cwd)), [], "files made in the working directory")

        run = suite.new_run("headless-empty-target-" + lang).headless()
        run.start("-S", "-D", "-L" + lang)
        run.finish(EXIT_CANNOT_START)
        run.expect_stderr([TEXTS[lang]["empty_target"]])
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")
        expect_eq(read_starter(run.home), None, "the starter file")
    return None


def case_arguments(suite):
    """Without a display: the target as a person means it (blanks dropped,
    "~/" is HOME, a relative path refused), every option read after -L,
    arguments that mean nothing refused, --version and -h."""
    table = [
        # args (TARGET and HOME stand for the run's paths), status, where
        # the files go (relative to the run's root; None: nowhere), stderr
        (("-S", "-D~/qr"), EXIT_INSTALLED, "home/qr", None),
        (("-S", "-D  TARGET  "), EXIT_INSTALLED, "target", None),
        (("-Lvi", "-S", "-DTARGET"), EXIT_INSTALLED, "target", None),
        (("-S", "-D   "), EXIT_CANNOT_START, None, [TEXT_EMPTY_TARGET]),
        (("-S", "-D", "qr"), EXIT_CANNOT_START, None, [TEXT_RELATIVE_TARGET]),
        (("-S", "-Dqr"), EXIT_CANNOT_START, None, [TEXT_RELATIVE_TARGET]),
        (("-S", "/data/templates"), EXIT_CANNOT_START, None, [text_badarg("/data/templates")]),
        (("-S", "--frobnicate"), EXIT_CANNOT_START, None, [text_badarg("--frobnicate")]),
        (("-S", "/DTARGET"), EXIT_CANNOT_START, None, [text_badarg("/DTARGET")]),
        # Each option is one exact argument: what only starts like one is
        # refused, never read as -S or -L; so is an option given twice.
        (("/srv/qr/templates",), EXIT_CANNOT_START, None, [text_badarg("/srv/qr/templates")]),
        (("-S", "/lib/x"), EXIT_CANNOT_START, None, [text_badarg("/lib/x")]),
        (("-Sn",), EXIT_CANNOT_START, None, [text_badarg("-Sn")]),
        (("-silent",), EXIT_CANNOT_START, None, [text_badarg("-silent")]),
        (("-S", "-Lxx"), EXIT_CANNOT_START, None, [text_badarg("-Lxx")]),
        (("-S", "-DTARGET", "-D~/qr"), EXIT_CANNOT_START, None, [text_badarg("-D~/qr")]),
        (("-S", "-D", "TARGET"), EXIT_INSTALLED, "target", None),
    ]
    for args, status, where, err in table:
        run = suite.new_run("arguments-" + "_".join(a.strip("-/ ~") for a in args)).headless()
        target = os.path.join(run.root, "target")
        real = [a.replace("TARGET", target) for a in args]
        try:
            run.start(*real)
            run.finish(status, timeout=T_INSTALL)
            if err is not None:
                run.expect_stderr([line.replace("TARGET", target) for line in err])
            if where is None:
                expect_eq(snapshot(run.default_target()), None, "the proposed directory")
                expect_eq(snapshot(target), None, "the target")
                expect_eq(read_starter(run.home), None, "the starter file")
            else:
                installed = os.path.join(run.root, where)
                expect_installed(installed, TREE)
                expect_eq(listed_dirs(read_starter(run.home)), [installed],
                          "directories in the starter file")
            expect_eq(sorted(os.listdir(run.cwd)), [], "files made in the working directory")
        except CaseFailure as e:
            raise CaseFailure("qrw5-setup %s: %s" % (" ".join(real), e))

    for args, first in ((("--version",), "qrw5-setup "), (("-V", "--frobnicate"), "qrw5-setup "),
                        (("-h",), "Usage: qrw5-setup"), (("-Lde", "--help"), "Aufruf: qrw5-setup")):
        run = suite.new_run("arguments-" + "_".join(a.strip("-") for a in args), kit=None).headless()
        run.start(*args)
        run.finish(0, timeout=30)
        with open(run.stdout_path, "rb") as f:
            text = f.read().decode("utf-8")
        expect(text.startswith(first), "%s printed:\n%s" % (" ".join(args), text))
        if "-Lde" in args:
            expect("Vorlagenverzeichnis" in text, "--help after -Lde is not German:\n" + text)
    return None


def case_unattended(suite):
    """--unattended with a live display: no window and nothing to click.
    A run that fails ends by itself with status 1, its lines on standard
    error and the target as it was; an argument it does not know is one
    line, status 2."""
    suite.display()  # live: a window could open if the program tried
    for lang in LANGS:
        run = suite.new_run("unattended-failure-" + lang)
        expect("DISPLAY" in run.env, "the case needs a display to show that it is not used")
        target = os.path.join(run.root, "target")
        before = make_old_target(target, extra_conflict="zz-sub")
        record_loads(run)
        run.start("--unattended", "-D" + target, "-L" + lang)
        run.finish(EXIT_FAILED, timeout=T_HANG)
        run.expect_stderr(headless_lines(lang, "failed"))
        expect_no_window_module(run, "an unattended run")
        expect_unchanged(before, target, "the target")
        expect_eq(read_starter(run.home), None, "the starter file")

    run = suite.new_run("unattended-bare-path")
    record_loads(run)
    run.start("--unattended", "/srv/qr/templates")
    run.finish(EXIT_CANNOT_START, timeout=T_HANG)
    run.expect_stderr([text_badarg("/srv/qr/templates")])
    expect_no_window_module(run, "an unattended run")
    expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    return None


def case_headless_failure(suite):
    """An installation without a display that fails: the worker's message and
    the error page's text, status 1, the target as it was."""
    for lang in LANGS:
        # A file where the kit needs a directory; an older file of the kit is
        # replaced before that and must come back.
        run = suite.new_run("headless-failure-subdir-" + lang).headless()
        target = os.path.join(run.root, "target")
        before = make_old_target(target, extra_conflict="zz-sub")
        run.start("-S", "-D" + target, "-L" + lang)
        run.finish(EXIT_FAILED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines(lang, "failed"))
        expect_unchanged(before, target, "the target")
        expect_eq(read_starter(run.home), None, "the starter file")

        # A file in place of the target directory itself.
        run = suite.new_run("headless-failure-file-" + lang).headless()
        target = os.path.join(run.root, "target")
        with open(target, "wb") as f:
            f.write(b"not a directory\n")
        before = snapshot(target)
        run.start("-S", "-D" + target, "-L" + lang)
        run.finish(EXIT_FAILED, timeout=T_INSTALL)
        lines = headless_lines(lang, "failed", target=target)
        lines[2] = "%s: %s: %s" % (TEXTS[lang]["install_error"], target, os.strerror(errno.ENOTDIR))
        run.expect_stderr(lines)
        expect_unchanged(before, target, "the file in place of the target")
        expect_eq(read_starter(run.home), None, "the starter file")
    return None


def case_headless_kit(suite):
    """Without a display: a damaged or missing kit, or too little temporary
    space, is the only line, status 2, nothing installed."""
    table = [(name, data, "damaged") for name, data in damaged_kits(suite)]
    table.append(("missing", None, "nosource"))
    for name, data, text in table:
        for lang in LANGS:
            run = suite.new_run("headless-kit-%s-%s" % (name, lang), kit=data).headless()
            run.start("-S", "-L" + lang)
            run.finish(EXIT_CANNOT_START)
            if text == "nosource":
                run.expect_stderr([text_nosource(os.path.join(run.appdir, "qrw5.efd"), lang)])
            else:
                run.expect_stderr([TEXTS[lang][text]])
            expect_eq(snapshot(run.default_target()), None, "the proposed directory")
            expect_eq(read_starter(run.home), None, "the starter file")
    # A kit in the working directory counts with usecwd, and only then.
    for lang in LANGS:
        run = suite.new_run("headless-usecwd-" + lang, kit_in_cwd=True).headless()
        run.start("usecwd", "-S", "-L" + lang)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines(lang, "installed"))
        expect_installed(run.default_target(), TREE)
        run = suite.new_run("headless-no-usecwd-" + lang, kit_in_cwd=True).headless()
        run.start("-S", "-L" + lang)
        run.finish(EXIT_CANNOT_START)
        run.expect_stderr([text_nosource(os.path.join(run.appdir, "qrw5.efd"), lang)])
    for lang in LANGS:
        try:
            run = suite.new_run("headless-no-space-" + lang, kit="big", tmpfs_size="1M").headless()
        except CaseSkipped as e:
            print("    SKIP the space check: %s" % e)
            break
        run.start("-S", "-L" + lang)
        run.finish(EXIT_CANNOT_START)
        run.expect_stderr_match([nospace_pattern(run.tmp, lang)])
    return None


def case_headless_signal(suite):
    """SIGTERM, SIGINT or SIGHUP during an installation without a display:
    it is cancelled, the worker rolls back to the exact tree before, and the
    program ends with status 3 after that."""
    held_rel = os.path.join("d000", "f000.bin")
    for sig, lang in ((signal.SIGTERM, "en"), (signal.SIGTERM, "de"), (signal.SIGINT, "en"),
                      (signal.SIGINT, "de"), (signal.SIGHUP, "en")):
        run = suite.new_run("headless-%s-%s" % (sig.name, lang), kit="slow").headless()
        target = os.path.join(run.root, "target")
        # The worker is held at its second file until the signal has been taken
        # (see case_cancel_install).
        before = make_old_target(target, older=("a-old.cfg",), held=held_rel)
        hold_at(run, target, held_rel)
        run.start("-S", "-D" + target, "-L" + lang)
        wait_at_hold(run, "the worker to reach the held file")
        os.kill(run.proc.pid, sig)
        time.sleep(1.0)
        run.expect_running("after the signal: the rollback is not done")
        release_hold(run, T_INSTALL, lambda: snapshot(target) == before)
        run.finish(EXIT_CANCELLED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines(lang, "cancelled", kit="slow"))
        expect_unchanged(before, target, "the target after the rollback")
        expect_eq(read_starter(run.home), None, "the starter file")
    return None


def case_headless_progress(suite):
    """On a terminal a progress line with the percentage, which file of how
    many and its path below the templates directory is redrawn in place and
    ended before the next line; the lines are those of a run into a file."""
    run = suite.new_run("headless-progress", kit="slow").headless()
    target = os.path.join(run.root, "target")
    # The worker is held on one file for a while, so that the line
    # shows that file whatever the speed of the copy.
    held_rel = os.path.join("d000", "f000.bin")
    make_old_target(target, older=("a-old.cfg",), held=held_rel)
    hold_at(run, target, held_rel)
    master, slave = os.openpty()
    chunks = []

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the program has closed its side
                return
            if not data:
                return
            chunks.append(data)
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        run.start("-S", "-D" + target, stderr=slave)
    finally:
        os.close(slave)
    try:
        wait_at_hold(run, "the worker to reach the held file")
        time.sleep(0.5)
        expect(release_hold(run, T_INSTALL, lambda: False), "the worker was not held")
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        reader.join(30)
    finally:
        os.close(master)
    # The terminal turns each line feed into CR LF; the program writes no CR
    # before a line feed itself.
    out = b"".join(chunks).decode("utf-8").replace("\r\n", "\n")
    head = "".join(line + "\n" for line in headless_lines("en", "installed", kit="slow", target=target)[:2])
    summary = out[out.rfind("\n", 0, len(out) - 1) + 1:]
    expect(re.fullmatch(SUMMARY["en"] + "\n", summary) is not None, "no summary at the end: %r" % out[-300:])
    tail = "\n" + TEXTS["en"]["success"] + "\n" + summary
    expect(out.startswith(head) and out.endswith(tail), "lines around the progress: %r" % out[-300:])
    drawn = out[len(head):-len(tail)].split("\r")
    expect(drawn[0] == "" and len(drawn) > 3, "progress line not redrawn: %r" % drawn[:5])
    for text in drawn[1:]:
        expect(len(text) <= 79 and "\n" not in text, "a progress line breaks: %r" % text)
        expect(text[3:5] == "% " and text[:3].strip().isdigit(), "no percentage: %r" % text)
    # The slow kit's files and the older one of the target.
    entries = SLOW_FILES + 1

    def shows_held(text):
        m = re.fullmatch(r"File (\d+) of (\d+): (.*)", text[5:].rstrip())
        return (m is not None and 1 <= int(m.group(1)) <= entries and int(m.group(2)) == entries
                and m.group(3) == held_rel)
    expect(any(shows_held(text) for text in drawn),
           "the file the worker held at is not shown as one of %d: %r" % (entries, drawn[:8]))
    expect_eq(drawn[-1].rstrip(), "100% Copying complete...", "the last state")
    expect_installed(target, {"a-old.cfg": b"new version\n"})
    return None


def case_headless_same_tree(suite):
    """The same kit and target with a display (the silent wizard) and without
    one: identical trees (names, contents, times) and starter files."""
    target = os.path.join(suite.workdir, "same target \u00fc $x")
    results = []
    for headless in (False, True):
        run = suite.new_run("same-tree-%s" % ("headless" if headless else "display"))
        if headless:
            run.headless()
        shutil.rmtree(target, ignore_errors=True)
        make_old_target(target, extra_conflict=None)
        run.write_starter(["DefaultVersion=8.3", LIST_KEY + "=/srv/other", "CommonInfoBases=/srv/b"])
        run.start("-S", "-D" + target)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        # Each took its own way: only the run without a display writes the
        # pages' texts.
        expect_eq(installing_line("en", target) in run.stderr_text(), headless,
                  "the pages' texts on standard error")
        expect_installed(target, TREE)
        with open(os.path.join(run.home, STARTER_REL), "rb") as f:
            results.append((snapshot(target), f.read()))
    shutil.rmtree(target, ignore_errors=True)
    (tree_gui, starter_gui), (tree_headless, starter_headless) = results
    if tree_gui != tree_headless:
        raise CaseFailure("the trees differ:\n%s" % describe_difference(tree_gui, tree_headless))
    expect_eq(starter_headless, starter_gui, "the starter file")
    return None


def case_no_display(suite):
    """Without -S and without a display: one line saying so, status 2,
    nothing touched, whatever else the command line asks."""
    for lang in LANGS:
        for name, kit, args in (("plain", "normal", ()), ("target", "normal", ("-D/srv/x",)),
                                ("no-kit", None, ())):
            run = suite.new_run("no-display-%s-%s" % (name, lang), kit=kit).headless()
            run.start(*(args + ("-L" + lang,)))
            run.finish(EXIT_CANNOT_START)
            run.expect_stderr([TEXTS[lang]["nodisplay"]])
            expect_eq(snapshot(run.default_target()), None, "the proposed directory")
            expect_eq(read_starter(run.home), None, "the starter file")
    # A display that cannot be opened counts as none.
    run = suite.new_run("no-display-unreachable")
    run.env["DISPLAY"] = ":737"
    run.start("-Lde")
    run.finish(EXIT_CANNOT_START)
    run.expect_stderr([TEXTS["de"]["nodisplay"]])
    return None


def case_gui_missing(suite):
    """The window's module cannot load, with a display there: the module is
    absent, or the GTK libraries it needs cannot be loaded (stubs that are no
    libraries, found first through LD_LIBRARY_PATH). With -S the run goes on
    without a window, exactly as without a display; without -S one line says
    which file is missing and the status is 2, nothing touched. An absent
    module is named with the program's directory, where it was looked for,
    and nobody is told to install GTK, which is there."""
    stubs = os.path.join(suite.workdir, "broken-gtk")
    os.makedirs(stubs, exist_ok=True)
    for lib in ("libgtk-x11-2.0.so.0", "libgdk-x11-2.0.so.0"):
        with open(os.path.join(stubs, lib), "wb") as f:
            f.write(b"not a library\n")
    for how, missing in (("absent", GTK_MODULE), ("no-gtk", "libgtk-x11-2.0.so.0")):
        for lang in LANGS:
            run = suite.new_run("gui-missing-%s-%s" % (how, lang))
            if how == "absent":
                os.remove(os.path.join(run.appdir, GTK_MODULE))
            else:
                run.env["LD_LIBRARY_PATH"] = stubs
            expect("DISPLAY" in run.env, "the case needs a display to show that it is not used")
            run.start("-L" + lang)
            run.finish(EXIT_CANNOT_START)
            err = run.stderr_text()
            expect_eq(err.count("\n"), 1, "lines on standard error: %r" % err)
            if how == "absent":
                expect(err.startswith(TEXTS[lang]["nomodule"] + os.path.realpath(run.appdir) + ", "),
                       "the line: %r" % err)
                expect("GTK" not in err, "the line sends nobody to install GTK: %r" % err)
            else:
                expect(err.startswith(TEXTS[lang]["nogui"]), "the line: %r" % err)
                expect(missing in err, "the line names %s: %r" % (missing, err))
            expect_eq(snapshot(run.default_target()), None, "the proposed directory")
            expect_eq(read_starter(run.home), None, "the starter file")

            run = suite.new_run("gui-missing-%s-silent-%s" % (how, lang))
            if how == "absent":
                os.remove(os.path.join(run.appdir, GTK_MODULE))
            else:
                run.env["LD_LIBRARY_PATH"] = stubs
            run.start("-S", "-L" + lang)
            run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
            run.expect_stderr(headless_lines(lang, "installed"))
            expect_installed(run.default_target(), TREE)
            expect_eq(listed_dirs(read_starter(run.home)), [run.default_target()],
                      "directories in the starter file")
    return None
