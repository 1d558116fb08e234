"""Faults. Every case here compares the whole tree (names, bytes, permission
bits, owners, modification times of files and directories) before and
after, with the exact exit status: full, read-only, immutable and
case-insensitive targets, FIFOs, a second run at once, a link or a file
planted during the run, journals planted by another user, a power cut, and
a starter file too large to take over."""

import hashlib
import os
import random
import re
import shutil
import subprocess
import time

from .kits import KIT_MTIME, TREE, fault_kit
from .run import temporary_prefix, wait_at_hold
from .shim import counting_run, shim_events
from .support import (CaseFailure, CaseSkipped, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      T_HANG, T_INSTALL, expect, expect_all, expect_eq, run_rows, wait_until)
from .texts import SUMMARY_LINE, TEXTS, fault_lines, headless_lines, log_lines, nospace_pattern
from .tree import (DIR_MTIME, LIST_KEY, OLD_MTIME, USER_GID, USER_UID, describe_tree_difference,
                   expect_installed, expect_installed_tree, expect_tree, make_user_tree, paths,
                   set_dir_times, tree_state, unmount, without, write_tree)


# -- a full target, TMPDIR on another file system -----------------------------

def case_full_target(suite):
    """The target is a small tmpfs, TMPDIR on another file system; the kit
    replaces the user's 2 MiB file and adds another. With too little room
    from the start the run is refused before it writes anything (status 2,
    the space line naming the target). With room at the start that another
    program takes while the run is under way, the run fails (status 1).
    Either way every byte, owner, mode and time stays as it was."""
    rng = random.Random(21)
    kit = fault_kit(suite, "full", [("big.dat", rng.randbytes(2 << 20), KIT_MTIME),
                                    ("later.dat", rng.randbytes(2 << 20), KIT_MTIME)])

    def check(name, free_at_start):
        run = suite.new_run("full-target-" + name, kit=kit).headless()
        target = os.path.join(run.root, "target")
        os.makedirs(target)
        suite.mount(["-t", "tmpfs", "-o", "size=12M,mode=0755", "qrw5-e2e-full"], target,
                    "a small tmpfs as the target")
        expect(os.stat(target).st_dev != os.stat(run.tmp).st_dev, "TMPDIR on the target's file system")
        make_user_tree(target, {"big.dat": (rng.randbytes(2 << 20), 0o640, True),
                                "notes.txt": b"keep me\n", "other/readme.txt": b"another program's\n"})
        st = os.statvfs(target)
        room = st.f_bavail * st.f_frsize
        filler = os.path.join(target, "filler.bin")
        with open(filler, "wb") as f:
            f.write(b"\xa5" * (room - free_at_start))
        os.chown(filler, USER_UID, USER_GID)
        os.utime(filler, (OLD_MTIME, OLD_MTIME))
        set_dir_times(target, DIR_MTIME)
        st = os.statvfs(target)
        print("    %d KiB free on the target" % (st.f_bavail * st.f_frsize // 1024))
        before = tree_state(target)
        if free_at_start < (4 << 20):
            run.start("-S", "-D" + target)
            run.settle(EXIT_CANNOT_START,
                       lambda: expect_tree(before, target, "the full target after the refusal"),
                       lambda: run.expect_stderr_match([
                           re.escape(TEXTS["en"]["welcome"] + "Fault Product (Fault Vendor)."),
                           nospace_pattern(target)]),
                       timeout=T_INSTALL)
            return
        # Held at its first write of later.dat, after big.dat has been
        # replaced; meanwhile another program takes the room that is left.
        hold = os.path.join(run.root, "hold")
        run.shim(hold_on=temporary_prefix(target, 1), hold_file=hold)
        run.start("-S", "-D" + target)
        wait_until(lambda: os.path.exists(hold), T_INSTALL, "the run to reach later.dat", run=run)
        fill = os.path.join(target, "other", "fill.bin")
        st = os.statvfs(target)
        with open(fill, "wb") as f:
            f.write(b"\x5a" * (st.f_bavail * st.f_frsize - (64 << 10)))
        os.remove(hold)
        run.settle(EXIT_FAILED, timeout=T_INSTALL)
        # The other program's file goes, and with it the change it made.
        os.remove(fill)
        other = before["other"]["mtime"]
        os.utime(os.path.dirname(fill), ns=(other, other))
        expect_tree(before, target, "the full target after the failed run")

    run_rows(suite, [("from-the-start", 3 << 19), ("during-the-run", (4 << 20) + (512 << 10))], check)
    return None


# -- read-only and immutable folders ------------------------------------------

def locked_kit(suite):
    return fault_kit(suite, "locked", [
        ("a-new.cfg", b"new in the root\n", KIT_MTIME),
        ("b-old.cfg", b"the kit's b-old\n", KIT_MTIME),
        ("locked/x.cfg", b"the kit's x\n", KIT_MTIME),
        ("z-new/after.cfg", b"after the locked one\n", KIT_MTIME)])


def lock_read_only_mount(suite, path):
    suite.mount(["--bind"], path, "a bind mount", source=path)
    suite.mount(["-o", "remount,bind,ro"], path, "a read-only bind mount", register=False)


def lock_immutable(suite, path):
    done = subprocess.run(["chattr", "+i", path], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise CaseSkipped("chattr +i is not supported here (%s)" % done.stderr.strip())
    suite.cleanup_later(lambda: subprocess.run(["chattr", "-i", path], capture_output=True,
                                               timeout=30), "chattr -i " + path)


def case_locked_target(suite):
    """Folders the run cannot change: a read-only mount of the whole target
    or of one folder, an immutable folder, an immutable older file. The run
    fails with status 1 and the tree is exactly as before."""
    table = [
        # name, what is locked, how
        ("ro-target", ".", lock_read_only_mount),
        ("ro-folder", "locked", lock_read_only_mount),
        ("immutable-folder", "locked", lock_immutable),
        ("immutable-file", "locked/x.cfg", lock_immutable),
    ]
    def check(name, what, lock):
        run = suite.new_run("locked-" + name, kit=locked_kit(suite)).headless()
        target = os.path.join(run.root, "target")
        make_user_tree(target, {"b-old.cfg": (b"the user's b-old\n", 0o640, True),
                                "locked/x.cfg": (b"the user's x\n", 0o600, True),
                                "mine.txt": b"keep me\n"})
        lock(suite, os.path.normpath(os.path.join(target, what)))
        before = tree_state(target)
        run.start("-S", "-D" + target)
        run.settle(EXIT_FAILED, lambda: expect_tree(before, target, "the target"),
                   lambda: run.expect_stderr(fault_lines("failed")), timeout=T_INSTALL)
    run_rows(suite, table, check)
    return None


# -- a case-insensitive target ------------------------------------------------

def ci_kit(suite, failing):
    entries = [("x1", b"the kit's x1\n", KIT_MTIME),
               # Newer than x1: it replaces the x1 that the run has just written.
               ("X1", b"the kit's X1, later in the kit\n", KIT_MTIME + 3600),
               ("README.CFG", b"the kit's README\n", KIT_MTIME),
               ("docs/new.html", b"<html>new</html>\n", KIT_MTIME)]
    if failing:
        # The user's regular file ZZ stands where the kit needs a folder zz.
        entries.append(("zz/late.cfg", b"late\n", KIT_MTIME))
    return fault_kit(suite, "ci-fail" if failing else "ci", entries)


def case_case_insensitive(suite):
    """A target on a case-insensitive file system (a FAT stick, an SMB share):
    the user's Readme.cfg and x1, a kit with x1, then X1 and README.CFG. A run
    that fails later leaves the tree exactly as before, every name in its
    own case (also where the listing numbers files otherwise than a status
    read); a run that succeeds leaves one file per name, with the later
    entry's bytes."""
    def check(name, failing, other_inodes=False):
        run = suite.new_run("case-insensitive-" + name, kit=ci_kit(suite, failing)).headless()
        backing = os.path.join(run.root, "backing")
        target = os.path.join(run.root, "target")
        users = {"Readme.cfg": (b"the user's Readme\n", 0o640, False),
                 "x1": (b"the user's x1\n", 0o600, False),
                 "Docs/mine.txt": b"the user's doc\n"}
        if failing:
            users["ZZ"] = b"a file where the kit wants a folder\n"
        os.makedirs(backing)
        suite.mount_case_insensitive(backing, target, other_inodes)
        make_user_tree(target, users)
        expect(os.path.exists(os.path.join(target, "README.cfg")), "the mount ignores case")
        before = tree_state(target)
        run.start("-S", "-D" + target)
        if failing:
            run.settle(EXIT_FAILED, lambda: expect_tree(
                before, target, "the case-insensitive target after the failed run"),
                timeout=T_INSTALL)
            return
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        names = sorted(paths(target))
        folded = sorted(n.casefold() for n in names)
        expect_eq(folded, sorted(["readme.cfg", "x1", "docs", "docs/mine.txt", "docs/new.html"]),
                  "the names after the run, case aside (all: %s)" % names)
        for rel, data in (("x1", b"the kit's X1, later in the kit\n"),
                          ("readme.cfg", b"the kit's README\n"),
                          ("docs/new.html", b"<html>new</html>\n"),
                          ("docs/mine.txt", b"the user's doc\n")):
            with open(os.path.join(target, rel), "rb") as f:
                expect_eq(f.read(), data, "the bytes of %s" % rel)
    def new_folder_beyond_ascii():
        # The names differ beyond ASCII only: the kit streams (its names are
        # unique as ASCII folds them) and the templates directory is new (a
        # staged tree), yet the file system takes them for one file. The
        # later entry replaces the run's own file: one file, its bytes.
        kit = fault_kit(suite, "ci-unicode", [("\u00e9t\u00e9.cfg", b"the kit's first\n", KIT_MTIME),
                                              ("\u00c9T\u00c9.cfg", b"the kit's later\n", KIT_MTIME + 3600)])
        run = suite.new_run("case-insensitive-new-folder-beyond-ascii", kit=kit).headless()
        backing = os.path.join(run.root, "backing")
        mount = os.path.join(run.root, "mount")
        os.makedirs(backing)
        suite.mount_case_insensitive(backing, mount)
        target = os.path.join(mount, "new")
        run.start("-S", "-D" + target)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        names = sorted(paths(target))
        expect_eq([n.casefold() for n in names], ["\u00e9t\u00e9.cfg"], "the names after the run (all: %s)" % names)
        with open(os.path.join(target, names[0]), "rb") as f:
            expect_eq(f.read(), b"the kit's later\n", "the bytes of the one file")

    run_rows(suite, [("fail", True), ("ok", False), ("fail-listing-numbers-differ", True, True)], check)
    new_folder_beyond_ascii()
    return None


# -- FIFOs --------------------------------------------------------------------

def case_fifo(suite):
    """A FIFO in place of the kit: status 2 at once, nothing waits for a
    writer. A FIFO at an entry's path in the target: status 1 at once, the
    FIFO still there and the tree as before."""
    def fifo_kit():
        run = suite.new_run("fifo-kit", kit=None).headless()
        os.mkfifo(os.path.join(run.appdir, "qrw5.efd"))
        target = os.path.join(run.root, "target")
        run.start("-S", "-D" + target)
        err = lambda: run.stderr_text()
        run.settle(EXIT_CANNOT_START,
                   lambda: expect(err() in (TEXTS["en"]["nosource"] + "\n",
                                            TEXTS["en"]["damaged"] + "\n"),
                                  "standard error for a FIFO kit: %r" % err()),
                   lambda: expect_eq(tree_state(target), None, "the target"), timeout=T_HANG)

    def fifo_entry():
        run = suite.new_run("fifo-entry").headless()
        target = os.path.join(run.root, "target")
        make_user_tree(target, {"a-first.cfg": (b"the user's older first\n", 0o640, True)})
        fifo = os.path.join(target, "zz-sub", "late.cfg")
        os.makedirs(os.path.dirname(fifo), exist_ok=True)
        os.mkfifo(fifo, 0o640)
        os.utime(fifo, (OLD_MTIME, OLD_MTIME))
        set_dir_times(target, DIR_MTIME)
        before = tree_state(target)
        run.start("-S", "-D" + target)
        run.settle(EXIT_FAILED, lambda: expect_tree(before, target, "the target with a FIFO"),
                   lambda: run.expect_stderr(headless_lines("en", "failed")), timeout=T_HANG)

    run_rows(suite, [("kit", fifo_kit), ("entry", fifo_entry)], lambda _name, check: check())
    return None


# -- two runs at once; a file written by another program ----------------------

def case_second_run(suite):
    """A second run into the templates directory that a first run is
    installing into waits a little and refuses with status 2, touching
    nothing; the first then completes with status 0. What another program
    puts at the name of a folder the run is making stays when the run fails
    afterwards."""
    def two_runs():
        def setup(run):
            run.target = os.path.join(run.root, "target")
            make_user_tree(run.target, {"a-first.cfg": b"the user's older first\n",
                                        "mine/notes.txt": b"keep me\n"})

        args = lambda run: ("-S", "-D" + run.target)
        counted, calls = counting_run(suite, "second-count", setup, args, "normal")
        inside = [c.number for c in calls if c.mentions(counted.target + "/")]
        expect(inside, "the counting run changed nothing in its target")
        middle = inside[len(inside) // 2]

        first = suite.new_run("second-first").headless()
        setup(first)
        hold = os.path.join(first.root, "hold")
        first.shim(hold_at=middle, hold_file=hold)
        first.start(*args(first))
        wait_until(lambda: os.path.exists(hold), T_INSTALL, "the first run to reach its middle",
                   run=first)
        during = tree_state(first.target)
        second = suite.new_run("second-second").headless()
        second.start(*args(first))
        try:
            second.settle(EXIT_CANNOT_START, lambda: expect_tree(
                during, first.target, "the target after the second run (the first one held)"),
                timeout=T_INSTALL)
        finally:
            os.remove(hold)
            first.settle(EXIT_INSTALLED, lambda: expect_installed(first.target, TREE),
                         timeout=T_INSTALL)

    def foreign_file():
        # The folder newdir is the run's own, written where nobody sees it
        # until the run ends; what another program puts at its name meanwhile
        # is not the run's, and a rollback must not take it.
        kit = fault_kit(suite, "foreign", [("a-old.cfg", b"the kit's a-old\n", KIT_MTIME),
                                           ("newdir/one.cfg", b"one\n", KIT_MTIME),
                                           ("newdir/two.cfg", b"two\n", KIT_MTIME),
                                           ("zz-sub/late.cfg", b"late\n", KIT_MTIME)])
        run = suite.new_run("foreign-file", kit=kit).headless()
        target = os.path.join(run.root, "target")
        make_user_tree(target, {"a-old.cfg": (b"the user's a-old\n", 0o640, True),
                                "zz-sub": b"a file where the kit wants a folder\n"})
        before = tree_state(target)
        foreign = os.path.join(target, "newdir")
        log = os.path.join(run.root, "shim.log")
        # At the first call into the run's staging directory.
        run.shim(plant_on=os.path.join(target, ".qrw5-staging-"), plant_path=foreign,
                 plant_text="written by another program\n", log=log)
        run.start("-S", "-D" + target)

        def kept():
            expect([e for e in shim_events(log) if e.function == "PLANT"],
                   "the foreign file was never written: no call into the staging directory")
            after = tree_state(target)
            expect(after is not None and "newdir" in after,
                   "the other program's file was removed with the run's folder:\n%s"
                   % describe_tree_difference(before, after))
            expected = dict(before)
            expected["newdir"] = after["newdir"]
            ignore = lambda state: without(state, "mtime", paths=(".",))
            if ignore(after) != ignore(expected):
                raise CaseFailure("the target after the failed run (+ only now, - gone, "
                                  "~ changed):\n%s"
                                  % describe_tree_difference(ignore(expected), ignore(after)))
            with open(foreign, "rb") as f:
                expect_eq(f.read(), b"written by another program\n", "the other program's file")
        run.settle(EXIT_FAILED, kept, timeout=T_INSTALL)

    run_rows(suite, [("two-runs", two_runs), ("foreign-file", foreign_file)],
             lambda _name, check: check())
    return None


# -- an oversized starter file ------------------------------------------------

def case_starter_too_large(suite):
    """A per-user starter file too large to take over (17 MB) stays as it
    is, and the run, installed (status 0), says in its last line that the
    directory was not recorded, naming the file and the reason."""
    run = suite.new_run("starter-too-large").headless()
    path = run.write_starter([LIST_KEY + "=/old"] + ["#" * 1000] * 17000)
    with open(path, "rb") as f:
        before = hashlib.sha256(f.read()).hexdigest()
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_installed(run.default_target(), TREE)
    run.expect_stderr(headless_lines("en", "installed")[:-1] + [
        "The template directory was not recorded in the file %s: %s." % (path, os.strerror(27)),
        SUMMARY_LINE])
    with open(path, "rb") as f:
        expect_eq(hashlib.sha256(f.read()).hexdigest(), before, "the starter file")
    return None


# -- a link planted during the run --------------------------------------------

def link_kit(suite):
    return fault_kit(suite, "link", [("a.cfg", b"the kit's a\n", KIT_MTIME),
                                     ("sub/new.cfg", b"the kit's new\n", KIT_MTIME),
                                     ("sub/z.cfg", b"the kit's z\n", KIT_MTIME)])


def case_link_race(suite):
    """Another program puts a symbolic link, pointing outside the target, at
    the final path of an entry while the run is under way: the file outside
    is never touched; the run either succeeds with the kit's file in place of
    the link (status 0) or fails and rolls back (status 1)."""
    kit_files = {"a.cfg": b"the kit's a\n", "sub/new.cfg": b"the kit's new\n",
                 "sub/z.cfg": b"the kit's z\n"}

    def setup(run):
        run.target = os.path.join(run.root, "target")
        make_user_tree(run.target, {"a.cfg": b"the user's older a\n", "sub/mine.txt": b"keep me\n"})
        run.outside = os.path.join(run.root, "outside", "secret.txt")
        make_user_tree(os.path.dirname(run.outside), {"secret.txt": (b"not the kit's\n", 0o600, True)})

    args = lambda run: ("-S", "-D" + run.target)
    counted, calls = counting_run(suite, "link-count", setup, args, link_kit(suite))
    inside = [c.number for c in calls if c.mentions(counted.target + "/")]
    expect(inside, "the counting run changed nothing in its target")
    # The first call in sub/ is the moment a careless program follows the
    # link; every call in the target is a moment the link may appear.
    table = [("first-in-sub", {"plant_on": "{target}/sub/"})]
    table += [("at-%d" % n, {"plant_at": n}) for n in range(inside[0] - 1, inside[-1] + 1)]
    failures = []
    for name, trigger in table:
        run = suite.new_run("link-" + name, kit=link_kit(suite)).headless()
        setup(run)
        before = tree_state(run.target)
        outside = tree_state(os.path.dirname(run.outside))
        link = os.path.join(run.target, "sub", "new.cfg")
        log = os.path.join(run.root, "shim.log")
        settings = {k: v.format(target=run.target) if isinstance(v, str) else v
                    for k, v in trigger.items()}
        run.shim(plant_path=link, plant_link=run.outside, log=log, **settings)
        run.start(*args(run))
        try:
            status = run.wait_exit(T_INSTALL)
            planted = [e for e in shim_events(log) if e.function == "PLANT"]

            def target_tree():
                if status == EXIT_INSTALLED:
                    expect_installed_tree(run.target, before, kit_files, "the target after success")
                    return
                after = tree_state(run.target)
                if after is not None and "sub/new.cfg" in after and planted:
                    expect_eq(after["sub/new.cfg"].get("kind"), "link", "what stands at sub/new.cfg")
                    after.pop("sub/new.cfg")
                ignore = lambda state: without(state or {}, "mtime", paths=("sub",))
                if ignore(after) != ignore(before):
                    raise CaseFailure("the target after the failure:\n%s"
                                      % describe_tree_difference(before, after))
            expect_all(lambda: expect_tree(outside, os.path.dirname(run.outside),
                                           "the folder outside the target (link planted: %s)"
                                           % bool(planted)),
                       lambda: expect(status in (EXIT_INSTALLED, EXIT_FAILED),
                                      "exit status %s" % status),
                       target_tree, run.expect_clean_end)
            suite.forget(run)
        except CaseFailure as e:
            failures.append("%s: %s" % (name, e))
            print("    FAILED %s" % name, flush=True)
    if failures:
        raise CaseFailure("%d of %d moments failed; the first ones:\n%s"
                          % (len(failures), len(table), "\n".join(failures[:4])))
    return None


# -- journals left alone, a power cut -----------------------------------------

def hexword(data):
    """A path as the journal writes it: "x" and two hexadecimal digits a byte."""
    return "x" + data.hex()


def left_alone_pattern(folder):
    return re.escape("A record of an interrupted installation, %s, was left as it is: " % folder) + ".*\\."


def case_planted_journal(suite):
    """Journals that another user put into a shared templates directory,
    naming a file of the victim's outside it (every kind of line, in an
    earlier version's format and in this one's, and as a link): the
    victim's run installs and acts on none of them; the file outside stays
    exactly as it was; the first start says where each journal is and why
    it was left alone, and a later start says nothing more of them."""
    run = suite.new_run("planted").headless()
    target = os.path.join(run.root, "target")
    outside = os.path.join(run.root, "outside")
    os.makedirs(target)
    os.chmod(target, 0o777)  # a directory that everyone shares
    write_tree(outside, {"victim.txt": b"the victim's\n", "dir/inside.txt": b"inside\n"}, mtime=OLD_MTIME)
    victim = os.path.join(outside, "victim.txt").encode()
    older = os.path.join(target, ".qrw5-setup-p")
    os.mkdir(older)
    with open(os.path.join(older, "journal"), "w") as f:
        f.write("qrw5-journal 1\nN %s\n" % hexword(victim))
    current = os.path.join(target, ".qrw5-run-planted00000")
    os.mkdir(current, 0o700)
    escape = b"../outside/victim.txt"
    with open(os.path.join(current, "journal"), "w") as f:
        f.write("qrw5-journal 2\nS xab\nR x74\nN %s\nF 1 2 %s\nM %s\nB xb0 1 2 %s\nD %s 1 0 1 0\n"
                % (hexword(escape), hexword(victim), hexword(escape), hexword(escape), hexword(b"../outside")))
    with open(os.path.join(current, "b0"), "wb") as f:
        f.write(b"planted\n")
    link = os.path.join(target, ".qrw5-run-planted00001")
    os.symlink(os.path.join(outside, "dir"), link)
    for path in (older, current, os.path.join(older, "journal"), os.path.join(current, "journal")):
        os.lchown(path, USER_UID, USER_GID)
    os.lchown(link, USER_UID, USER_GID)
    planted = {p: tree_state(p) for p in (older, current)}
    outside_before = tree_state(outside)

    run.start("-S", "-D" + target)
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect_tree(outside_before, outside, "the victim's files outside the target")
    for path, state in planted.items():
        expect_tree(state, path, "the planted journal " + path)
    expect_eq(os.readlink(link), os.path.join(outside, "dir"), "the planted link")
    told = [line for line in log_lines(run.stderr_text()) if "was left as it is" in line]
    expect_eq(len(told), 3, "journals told: %s" % told)
    for folder in (older, current, link):
        expect(any(re.fullmatch(left_alone_pattern(folder), line) for line in told),
               "no line tells of %s: %s" % (folder, told))

    # Told once: the next start says nothing more of them.
    run.start("-S", "-D" + target)
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect("was left as it is" not in run.stderr_text(), "told again:\n%s" % run.stderr_text())
    expect_tree(outside_before, outside, "the victim's files after a second run")
    return None


POWER_FILES = 20


def case_power_cut(suite):
    """A power cut while the run replaces the user's older files on a real
    ext4 (commit=1): the disk image is copied while the run is held at a
    file, after the file system had time to commit what it had (the renames
    of the files before), as the machine would find its disk after the cut.
    On that image the next start puts every file of the user's back, whole:
    none lost, none left empty, no journal folder left behind."""
    if not shutil.which("mkfs.ext4"):
        raise CaseSkipped("mkfs.ext4 is missing (Debian package e2fsprogs)")
    rng = random.Random(31)
    kit = fault_kit(suite, "power", [("f%02d.cfg" % i, rng.randbytes(48 << 10), KIT_MTIME)
                                     for i in range(POWER_FILES)])
    users = {"f%02d.cfg" % i: rng.randbytes(40 << 10) for i in range(POWER_FILES)}

    def check(point, _unused):
        run = suite.new_run("power-cut-" + point, kit=kit).headless()
        target = os.path.join(run.root, "target")
        image = os.path.join(run.root, "disk.img")
        cut = os.path.join(run.root, "cut.img")
        os.makedirs(target)
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True, timeout=60)
        suite.mount(["-o", "loop,commit=1"], target, "an ext4 image", source=image)
        make_user_tree(target, users)
        before = tree_state(target)
        os.sync()  # the user's tree is on the disk before the run, as it would be
        run.hold_file = os.path.join(run.root, "hold")
        run.shim(hold_on=os.path.join(target, point + ".cfg"), hold_file=run.hold_file)
        run.start("-S", "-D" + target)
        wait_at_hold(run, "the run to come to " + point)
        time.sleep(2.5)  # more than commit=1: what the file system has is committed
        shutil.copyfile(image, cut)
        run.kill()
        unmount(target)
        suite.mount(["-o", "loop"], target, "the image as the power cut left it", source=cut)
        run.unshim()
        os.remove(os.path.join(run.appdir, "qrw5.efd"))
        run.start("-S", "-D" + target)
        expect_eq(run.wait_exit(), EXIT_CANNOT_START, "exit status of the next start (no kit)")
        lost = [rel for rel, data in sorted(users.items())
                if not os.path.exists(os.path.join(target, rel))
                or open(os.path.join(target, rel), "rb").read() != data]
        expect(not lost, "after the power cut at %s, not the user's own: %s\n%s"
               % (point, lost, run.stderr_text()))
        expect_tree(before, target, "the tree after the power cut and the next start")

    run_rows(suite, [(p, None) for p in ("f01", "f10", "f19")], check)
    return None
