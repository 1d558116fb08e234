"""A fault at every step: SIGKILL at many counted calls of an installation
(the kill sweeps, with the kit from a temporary copy and from its stream),
SIGTERM at many counted calls (the signal sweep), and SIGTERM on every page
of the wizard and outside the copy."""

import hashlib
import os
import random
import shutil
import signal
import stat
import time

from .kits import KIT_MTIME, TREE, deflate_stream, fault_kit, kit_string, le32, repeated
from .run import plant_conflict
from .shim import WRITES, counting_run, sweep_points
from .support import (CaseFailure, EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      SETTLE, T_EXIT, T_INSTALL, T_SIGNAL, expect, expect_eq, run_rows, wait_until)
from .texts import TEXTS, TEXT_INSTALL_ERROR, failure_box
from .tree import (describe_tree_difference, expect_installed, expect_installed_tree, expect_tree,
                   listed_dirs, make_old_target, make_user_tree, read_starter, snapshot, tree_state)


# -- SIGKILL at every step ----------------------------------------------------

def sweep_kit_files():
    rng = random.Random(11)
    return {
        "a-old.cfg": b"the kit's a-old\n",
        "big/huge.bin": rng.randbytes(4 << 20),
        "empty-new.cfg": b"",
        "mine/extra.cfg": b"a new file in the user's folder\n",
        "new1/deep/n.cfg": b"new deep file\n",
        "new2/m.cfg": b"new m\n",
        "z-old.cfg": b"the kit's z-old, longer than the user's old one\n",
    }


def sweep_user_files():
    rng = random.Random(12)
    return {
        "a-old.cfg": (b"the user's own older a-old, quite long so that a shorter copy shows\n",
                      0o640, True),
        "big/huge.bin": (rng.randbytes(4 << 20), 0o600, True),
        "big/keep.txt": b"the user's next to the big one\n",
        "mine/notes.txt": (b"keep me\n", 0o444, False),
        "z-old.cfg": b"old z\n",
    }


def case_kill_sweep(suite, checked=False, fresh=False):
    """SIGKILL just before (and, for renames and removals, just after) many
    counted calls of an installation over older files: at no moment does a
    final name hold a half-written file; the next start, which cannot
    install (no kit), puts the tree back exactly and leaves nothing of the
    dead run in TMPDIR; a plain run then installs everything. `checked`: the
    kit comes with its checksum file, so it is taken from its stream (an
    inflater thread beside the worker) instead of being inflated into memory
    and checked there first. `fresh`: the templates directory does not exist
    yet, nor its parent: at no moment does a part of it stand at its name,
    and the next start leaves no staging directory beside it."""
    kit_files = sweep_kit_files()
    kit = fault_kit(suite, "sweep", [(n, d, KIT_MTIME) for n, d in sorted(kit_files.items())])
    with open(kit, "rb") as f:
        sum_line = ("%s  qrw5.efd\n" % hashlib.sha256(f.read()).hexdigest()).encode()
    users = {} if fresh else sweep_user_files()
    originals = {rel: (spec if isinstance(spec, bytes) else spec[0]) for rel, spec in users.items()}

    def setup(run):
        if fresh:
            run.target = os.path.join(run.root, "new", "target")
            if checked:
                raise CaseFailure("a fresh sweep takes the kit without its checksum file")
            return
        run.target = os.path.join(run.root, "target")
        make_user_tree(run.target, users)
        if checked:
            with open(os.path.join(run.appdir, "qrw5.efd.sha256"), "wb") as f:
                f.write(sum_line)

    args = lambda run: ("-S", "-D" + run.target)
    counted, calls = counting_run(suite, "kill-count", setup, args, kit)
    points = [("at", n) for n in sweep_points(calls)]
    staging = os.path.join(os.path.dirname(counted.target), STAGING_MARK)
    points += [("after", c.number) for c in calls
               if c.function.startswith(("rename", "unlink", "rmdir", "mkdir", "link"))
               and (c.mentions(counted.target + "/") or c.mentions(staging))]
    points = thinned(points, SWEEP_POINTS)
    print("    %d counted calls; stopping at %d points" % (len(calls), len(points)))
    by_number = {c.number: c for c in calls}
    problems = {}  # what went wrong -> [(point, details)]
    unreached = []
    started = time.monotonic()
    for how, number in points:
        point = "killed %s %s" % (how, by_number[number])
        run, found = kill_point(suite, kit, setup, args, how, number, originals, kit_files)
        if found and found[0][0] == NOT_REACHED:
            # A run may make a call or two fewer than the counting run (a
            # timer, say); many such points mean the sweep tests too little.
            unreached.append(point)
            suite.forget(run)
            continue
        new = [what for what, _d in found if what not in problems]
        for what, details in found:
            problems.setdefault(what, []).append((point, details))
        if found:
            print("    FAILED %s: %s" % (point, "; ".join(w for w, _d in found)), flush=True)
        if not new:
            # Its files show nothing that a kept point does not show already.
            suite.forget(run)
    print("    %.1fs for %d points" % (time.monotonic() - started, len(points)))
    if unreached:
        print("    not reached: %s" % ", ".join(unreached))
        if len(unreached) > len(points) // 10:
            problems[NOT_REACHED] = [(unreached[0], "%d of %d points not reached: the runs "
                                      "differ from the counting run" % (len(unreached), len(points)))]
    if problems:
        lines = ["%d of %d points failed:" % (
            len({p for found in problems.values() for p, _d in found}), len(points))]
        for what, found in problems.items():
            point, details = found[0]
            lines.append("- %s: at %d points, the first %s:\n%s"
                         % (what, len(found), point, "\n".join(details.splitlines()[:12])))
        raise CaseFailure("\n".join(lines))
    return None


# A bound on the points of a sweep, so that the case stays within its time.
SWEEP_POINTS = 64
# What the hidden name of a directory staged beside its final name begins with.
STAGING_MARK = ".qrw5-staging-"
NOT_REACHED = "the run ended before the point"


def thinned(points, most):
    """At most `most` of `points`, spread evenly, both ends kept."""
    if len(points) <= most:
        return points
    return [points[round(k * (len(points) - 1) / (most - 1))] for k in range(most)]


def kill_point(suite, kit, setup, args, how, number, originals, kit_files):
    """One point of the kill sweep: a run killed at it, the next start without
    a kit, a plain run. Returns the run and [(what went wrong, details)],
    empty when all is well."""
    run = suite.new_run("kill-%s-%d" % (how, number), kit=kit).headless()
    setup(run)
    before = tree_state(run.target)
    run.shim(**{"kill_" + how: number})
    run.start(*args(run))
    status = run.wait_exit(T_INSTALL)
    if status == EXIT_INSTALLED:
        # It made fewer calls than the counting run and ended before this one.
        try:
            expect_installed_tree(run.target, before, kit_files, "the tree of a run not killed")
        except CaseFailure as e:
            return run, [("a run that was not killed did not install", str(e))]
        return run, [(NOT_REACHED, "exit status 0")]
    if status != -signal.SIGKILL:
        return run, [("the run was not killed", "exit status %s" % status)]
    found = []
    bad = half_written(run.target, originals, kit_files)
    if bad:
        found.append(("half-written files at final names", "\n".join(bad)))
    bad = partial_folders(run.target, originals, kit_files)
    if bad:
        found.append(("a part of a new folder at its name", "\n".join(bad)))
    if before is None and os.path.lexists(run.target):
        bad = [rel for rel, data in sorted(kit_files.items()) if not whole_file(run.target, rel, data)]
        if bad:
            found.append(("a part of the new templates directory at its name",
                          "\n".join("  without the whole of %s" % rel for rel in bad)))
    killed = tree_state(run.target)
    left = sorted(os.listdir(run.tmp))

    # The next start cannot install (no kit) but must first undo the dead run.
    run.unshim()
    os.remove(os.path.join(run.appdir, "qrw5.efd"))
    run.start(*args(run))
    try:
        expect_eq(run.wait_exit(), EXIT_CANNOT_START, "exit status")
    except CaseFailure as e:
        found.append(("the next start did not end with status 2", str(e)))
        return run, found
    after = tree_state(run.target)
    beside = os.path.dirname(run.target)
    left_staging = sorted(name for name in (os.listdir(beside) if os.path.isdir(beside) else [])
                          if name.startswith(STAGING_MARK))
    if left_staging:
        found.append(("a staging directory stayed after the next start", ", ".join(left_staging)))
    if after != before:
        # Once the run has made its install durable and written that it
        # finished, the kill only interrupted the clean-up: the backups may
        # be half gone, and the finished install is the one whole state left.
        try:
            expect_installed_tree(run.target, before, kit_files, "the tree after the next start")
        except CaseFailure:
            found.append(("the next start restored neither the tree before nor the finished install",
                          describe_tree_difference(before, after)))
    elif killed != before and run.stderr_text().strip() == TEXTS["en"]["nosource"]:
        found.append(("the next start restored the tree without saying so",
                      run.stderr_text()))
    try:
        run.expect_clean_end()
    except CaseFailure as e:
        found.append(("the dead run's files stayed in TMPDIR after the next start",
                      "%s (after the kill: %s)" % (e, left)))
    if found:
        return run, found

    shutil.copyfile(kit, os.path.join(run.appdir, "qrw5.efd"))
    run.start(*args(run))
    try:
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        expect_installed_tree(run.target, before, kit_files, "the tree after a plain run")
    except CaseFailure as e:
        return run, [("a plain run after the next start did not install", str(e))]
    return run, []


def half_written(target, originals, kit_files):
    """Kit files whose final name holds something that is neither the user's
    original bytes nor the kit's whole bytes. A missing file is not half
    written (it may be on its way between its backup and its place)."""
    bad = []
    for rel, data in sorted(kit_files.items()):
        path = os.path.join(target, rel)
        try:
            st = os.lstat(path)
        except (FileNotFoundError, NotADirectoryError):
            continue
        if not stat.S_ISREG(st.st_mode):
            bad.append("  %s is no regular file (mode %o)" % (rel, st.st_mode))
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != data and got != originals.get(rel):
            bad.append("  %s: %d bytes, neither the user's (%s bytes) nor the kit's (%d bytes)"
                       % (rel, len(got), len(originals[rel]) if rel in originals else "no",
                          len(data)))
    return bad


def whole_file(target, rel, data):
    """Whether the kit file `rel` stands below `target` with all its bytes."""
    try:
        with open(os.path.join(target, rel), "rb") as f:
            return f.read() == data
    except OSError:
        return False


def partial_folders(target, originals, kit_files):
    """The kit's folders that the user's tree lacks and that stand at their
    names without every file of the kit in them, whole: such a folder
    appears whole or not at all."""
    user_folders = {rel.split("/")[0] for rel in originals if "/" in rel}
    new_folders = {rel.split("/")[0] for rel in kit_files if "/" in rel} - user_folders
    bad = []
    for folder in sorted(new_folders):
        if not os.path.lexists(os.path.join(target, folder)):
            continue
        for rel, data in sorted(kit_files.items()):
            if not rel.startswith(folder + "/"):
                continue
            try:
                with open(os.path.join(target, rel), "rb") as f:
                    whole = f.read() == data
            except OSError:
                whole = False
            if not whole:
                bad.append("  %s stands without the whole of %s" % (folder, rel))
    return bad


# -- SIGTERM at every step ----------------------------------------------------

def case_signal_sweep(suite):
    """SIGTERM at many counted calls of an installation over older files
    (the run held there, signalled, then let go): until its install is made
    to stand, the run ends cancelled (status 3) with the tree exactly as it
    was; once it is, installed (status 0) with the whole install. Prints how
    long each run took from the moment it was let go to its end."""
    kit_files = sweep_kit_files()
    kit = fault_kit(suite, "signal-sweep", [(n, d, KIT_MTIME) for n, d in sorted(kit_files.items())])
    users = sweep_user_files()

    def setup(run):
        run.target = os.path.join(run.root, "target")
        make_user_tree(run.target, users)

    args = lambda run: ("-S", "-D" + run.target)
    counted, calls = counting_run(suite, "signal-count", setup, args, kit)
    journal_writes = [c.number for c in calls if c.function in WRITES and c.path.endswith("/journal")]
    expect(journal_writes, "no write to a journal in the counting run")
    # The install stands from the flush on: the mark in the journal, or
    # before it the first folder the run staged taking its mode and then
    # its name (no request to stop is taken after that).
    published = [c.number for c in calls
                 if c.function.startswith("fchmod") and "/.qrw5-staging-" in c.path]
    finished_at = min(published + [journal_writes[-1]])
    points = thinned(sorted(set(sweep_points(calls))), SWEEP_POINTS)
    print("    %d counted calls; the install stands from #%d; signals at %d points"
          % (len(calls), finished_at, len(points)))
    problems = []
    waits = []
    for number in points:
        run = suite.new_run("signal-%d" % number, kit=kit).headless()
        setup(run)
        before = tree_state(run.target)
        run.hold_file = os.path.join(run.root, "hold")
        run.shim(hold_at=number, hold_file=run.hold_file)
        run.start(*args(run))
        try:
            wait_until(lambda: os.path.exists(run.hold_file) or run.proc.poll() is not None, T_INSTALL,
                       "the run to come to call #%d" % number, poll=0.005)
        except CaseFailure as e:
            problems.append("#%d: %s" % (number, e))
            continue
        if run.proc.poll() is not None:
            suite.forget(run)
            continue  # a call the counting run made and this one did not
        os.kill(run.proc.pid, signal.SIGTERM)
        time.sleep(0.05)
        let_go = time.monotonic()
        os.remove(run.hold_file)
        status = run.wait_exit(T_INSTALL)
        waits.append(time.monotonic() - let_go)
        try:
            if status == EXIT_CANCELLED:
                expect_tree(before, run.target, "the tree after the cancellation at #%d" % number)
            elif status == EXIT_INSTALLED and number >= finished_at:
                expect_installed_tree(run.target, before, kit_files, "the install at #%d" % number)
            else:
                raise CaseFailure("status %s for a signal at #%d (the install stands from #%d)"
                                  % (status, number, finished_at))
            run.expect_clean_end()
        except CaseFailure as e:
            problems.append("#%d: %s" % (number, e))
            continue
        suite.forget(run)
    if waits:
        waits.sort()
        print("    from let go to the end: min %.0f ms, median %.0f ms, max %.0f ms"
              % (waits[0] * 1000, waits[len(waits) // 2] * 1000, waits[-1] * 1000))
    if problems:
        raise CaseFailure("%d of %d points:\n%s" % (len(problems), len(points), "\n".join(problems[:10])))
    return None


# -- SIGTERM on every page ----------------------------------------------------

def case_signal_each_page(suite):
    """SIGTERM on each page of the wizard (welcome, path, progress, success,
    error): the program ends promptly, the temporary kit is gone, the tree is
    as before or (after success) fully installed. The status says what
    happened: cancelled (3) before and during the copy, installed (0) on the
    success page, failed (1) on the error page, so it never claims more."""
    def check(page):
        run = suite.new_run("signal-" + page)
        target = os.path.join(run.root, "target")
        make_old_target(target)
        before = tree_state(target)
        # The run fails at a file that another program puts where the kit
        # needs a folder, once the copy is under way.
        planted = plant_conflict(run, target) if page == "error" else None
        hold = os.path.join(run.root, "hold")
        if page == "progress":
            # Held in the middle of the copy, at the first folder it stages
            # (the kit's folders that the tree lacks): only the copy itself
            # touches it, no check at start-up.
            run.shim(hold_on=os.path.join(target, ".qrw5-staging-"), hold_file=hold)
        run.start()
        run.wait_main_window()
        if page != "welcome":
            run.click("next")
        if page in ("progress", "success", "error"):
            run.type_path(target)
            run.click("next")
        if page == "progress":
            wait_until(lambda: os.path.exists(hold), T_INSTALL, "the installation to start",
                       run=run)
        elif page == "success":
            wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                       "the starter file after the installation", run=run)
        elif page == "error":
            run.answer_box(None, "ok", matches=failure_box(TEXT_INSTALL_ERROR))
        time.sleep(SETTLE)
        run.expect_running("on the %s page" % page)
        # The kit lists its data in table order: no temporary copy of it, on
        # any page.
        edf = [n for n in os.listdir(run.tmp) if n.startswith("edf")]
        expect(not edf, "a temporary kit in TMPDIR on the %s page: %s" % (page, edf))
        sent = time.monotonic()
        os.kill(run.proc.pid, signal.SIGTERM)
        if page == "progress":
            time.sleep(0.5)
            os.remove(hold)

        def tree():
            first = os.path.join(target, "a-first.cfg")
            with open(first, "rb") as f:
                replaced = f.read() == TREE["a-first.cfg"]
            if page == "success" or (page == "progress" and replaced):
                # A signal that came too late to stop the copy: all of it stands.
                expect_installed(target, TREE)
            else:
                if planted and os.path.exists(planted):
                    # The other program's file goes, and with it the change it
                    # made to the folder's time.
                    os.remove(planted)
                    os.utime(target, ns=(before["."]["mtime"], before["."]["mtime"]))
                expect_tree(before, target, "the target after SIGTERM on the %s page" % page)
        status = {"success": EXIT_INSTALLED, "error": EXIT_FAILED}.get(page, EXIT_CANCELLED)
        run.settle(status, tree, timeout=T_SIGNAL)
        print("    %s page: ended %.2fs after SIGTERM" % (page, time.monotonic() - sent))

    run_rows(suite, [(page, ) for page in ("welcome", "path", "progress", "success", "error")],
             check)
    return None


# -- SIGTERM outside the copy -------------------------------------------------

def case_signal_pages(suite):
    """SIGTERM outside the copy: on the welcome page the wizard ends
    cancelled (3), on the success page installed (0); while the kit is being
    inflated into its temporary copy the inflation stops at once (3; no
    window without a display). No temporary kit stays in TMPDIR in any of
    them."""
    run = suite.new_run("signal-welcome")
    run.start()
    run.wait_main_window()
    os.kill(run.proc.pid, signal.SIGTERM)
    run.finish(EXIT_CANCELLED)
    expect_eq(snapshot(run.default_target()), None, "the proposed directory")

    run = suite.new_run("signal-success")
    run.start()
    run.wait_main_window()
    run.click("next")
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    time.sleep(SETTLE)
    os.kill(run.proc.pid, signal.SIGTERM)
    run.finish(EXIT_INSTALLED)
    expect_installed(run.default_target(), TREE)
    expect_eq(run.xdg_calls(), [], "xdg-open calls")

    # A kit that takes a while to inflate: 1.5 GB of zeros in some 1.5 MB.
    big = os.path.join(suite.workdir, "kit-slow-inflate.efd")
    size = 1536 << 20
    if not os.path.exists(big):
        head = le32(0) + kit_string("Big") + kit_string("V") + kit_string("") + le32(1)
        # One byte before the file that no entry holds: the temporary
        # copy's route (a kit in table order never puts anything in TMPDIR).
        record = kit_string("zeros.bin") + le32(0) * 2 + le32(1) + le32(size - 1)
        deflate_stream(big, [head, le32(4 + len(record)) + record] + list(repeated(bytes(1 << 20), size >> 20)))
    for args in (("-S",), ()):
        run = suite.new_run("signal-inflate%s" % ("-silent" if args else ""), kit=big)
        run.start(*args)
        if not args:
            # The kit's data is inflated by the run, once a file is to be
            # written: the wizard gets there through its pages.
            run.wait_main_window()
            run.click("next")
            run.click("next")
        largest = [0]

        def copy_size():
            for name in os.listdir(run.tmp):
                if name.startswith("edf"):
                    try:
                        largest[0] = max(largest[0], os.path.getsize(os.path.join(run.tmp, name)))
                    except OSError:
                        pass
            return largest[0] > (8 << 20)
        wait_until(copy_size, T_INSTALL, "the inflation to begin", poll=0.005, run=run)
        os.kill(run.proc.pid, signal.SIGTERM)
        started = time.monotonic()
        while run.proc.poll() is None and time.monotonic() - started < T_EXIT:
            copy_size()
            time.sleep(0.005)
        run.finish(EXIT_CANCELLED)
        expect(largest[0] < size // 2, "the inflation went on after the signal: %d bytes" % largest[0])
        if args:
            expect(not run.windows(), "a window was shown")
