"""The person's own work across runs, with the real program and real files:
what a newer or older kit does to a template they edited, removed or
replaced by a link; the history each run leaves; --undo (twice, and of an
undo), --restore, retention; a state folder on another file system; a
mounted folder inside the templates directory; a damaged record. Trees are
compared by kind, bytes, mode and modification time."""

import os
import signal
import subprocess

from .answers import read_answer
from .cases_sweeps import thinned
from .kits import KIT_MTIME, write_kit
from .shim import counting_run, sweep_points
from .support import (EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED, T_INSTALL, CaseSkipped, expect,
                      expect_eq)
from .tree import tree_state

DAY = 86400
EDITED = b"a=1\nmy_setting=42\n"
# The English sentences the runs say about history.
REPLACED_TEXT = ("%d templates that you had changed were replaced; your versions are kept: "
                 "qrw5-setup --undo restores them.")
KEPT_TEXT = ("%d templates that you had changed were kept; the kit's versions are kept in the history: "
             "qrw5-setup --restore FILE brings one in.")


def kit_of(suite, name, entries):
    return write_kit(os.path.join(suite.workdir, "kit-history-%s.efd" % name), entries,
                     (("en", "History Product", "Vendor", ""),))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


class History:
    """One person's templates directory, installed into and undone with the
    program, without a display."""

    def __init__(self, suite, name):
        self.suite = suite
        self.run = suite.new_run("history-" + name, kit=None).headless()
        self.target = os.path.join(self.run.root, "tmpl 'q' $x \u00fc")
        self.kits = 0

    def install(self, entries, *args, status=EXIT_INSTALLED):
        self.kits += 1
        kit = kit_of(self.suite, "%s-%d" % (self.run.name, self.kits), entries)
        with open(kit, "rb") as f, open(os.path.join(self.run.appdir, "qrw5.efd"), "wb") as out:
            out.write(f.read())
        return self.json("-S", "-D" + self.target, *args, status=status)

    def json(self, *args, status=EXIT_INSTALLED):
        self.run.start("--json", *args)
        self.run.finish(status, timeout=T_INSTALL)
        return read_answer(self.run)

    def lines(self, *args, status=EXIT_INSTALLED):
        self.run.start(*args)
        self.run.finish(status, timeout=T_INSTALL)
        with open(self.run.stdout_path, "rb") as f:
            return f.read().decode("utf-8").splitlines()

    def path(self, rel):
        return os.path.join(self.target, rel)

    def state(self):
        return tree_state(self.target, dir_times=False)


def case_history(suite):
    """A table of what a person did to a template and what a kit then does
    to it, each followed through its answer, the history and the undo."""
    first = [("a.cfg", b"a=1\n", KIT_MTIME), ("b.cfg", b"b=1\n", KIT_MTIME)]
    cases = [
        # (name, what the person does, the kit's a.cfg time, extra args,
        #  a.cfg afterwards, change word, action word)
        ("edited-newer-kit", "edit", KIT_MTIME + 30 * DAY, (), b"a=2\n", "changed", "replace"),
        ("edited-newer-kit-kept", "edit", KIT_MTIME + 30 * DAY, ("--keep-changed",), EDITED, "changed", "keep"),
        ("edited-older-kit", "edit", KIT_MTIME + 1 * DAY, (), EDITED, "changed", "keep"),
        ("removed", "remove", KIT_MTIME + 30 * DAY, (), b"a=2\n", "removed", "copy"),
        ("link-to-newer", "link-newer", KIT_MTIME + 30 * DAY, (), None, "link", "keep"),
        ("link-to-older", "link-older", KIT_MTIME + 30 * DAY, (), b"a=2\n", "link", "replace"),
    ]
    for name, does, kit_time, args, after, change, action in cases:
        h = History(suite, name)
        h.install(first)
        shared = os.path.join(h.run.root, "shared", "a.cfg")
        if does == "edit":
            write(h.path("a.cfg"), EDITED, KIT_MTIME + 10 * DAY)
        elif does == "remove":
            os.remove(h.path("a.cfg"))
        else:
            write(shared, b"shared\n", KIT_MTIME + (60 if does == "link-newer" else 5) * DAY)
            os.remove(h.path("a.cfg"))
            os.symlink(shared, h.path("a.cfg"))
        before = h.state()
        answer = h.install([("a.cfg", b"a=2\n", kit_time), ("b.cfg", b"b=1\n", KIT_MTIME)], *args)
        if after is None:
            expect(os.path.islink(h.path("a.cfg")), "%s: the link stays" % name)
            expect_eq(read(shared), b"shared\n", "%s: nothing written through the link" % name)
        else:
            expect(not os.path.islink(h.path("a.cfg")), "%s: a file stands there" % name)
            expect_eq(read(h.path("a.cfg")), after, "%s: a.cfg" % name)
        if does.startswith("link"):
            expect_eq(read(shared), b"shared\n", "%s: the shared file" % name)
        expect_eq(answer.get("changed_by_user"), [{"file": "a.cfg", "change": change, "action": action}],
                  "%s: changed_by_user" % name)
        stderr = h.run.stderr_text()
        replaced = action == "replace" and change != "removed"
        expect_eq(REPLACED_TEXT % 1 in stderr, replaced, "%s: the summary says the version is kept" % name)
        expect_eq(KEPT_TEXT % 1 in stderr, "--keep-changed" in args, "%s: the summary says the kit's is kept" % name)
        if name == "edited-older-kit":
            # Kept by its time, and the kit's newer version is not in it.
            h.run.start("--verify", "--json", "-D" + h.target)
            h.run.finish(EXIT_FAILED)
            files = {v["file"]: v for v in read_answer(h.run)["files"]}
            expect_eq((files["a.cfg"]["state"], files["a.cfg"]["changed"], files["a.cfg"]["outdated"]),
                      ("changed", True, True), "%s: --verify of a.cfg" % name)
        if action == "keep" and "--keep-changed" not in args:
            expect_eq(answer.get("generation"), None, "%s: a run that changed nothing has no generation" % name)
            continue
        expect_eq(answer.get("generation"), 2, "%s: the run's generation" % name)
        if "--keep-changed" in args:
            # The kit's version, on request; and back again with --undo.
            restored = h.json("--restore", "a.cfg", "-D" + h.target)
            expect_eq((restored["result"], restored["from"], restored["generation"]), ("restored", 2, 3),
                      "%s: --restore" % name)
            expect_eq(read(h.path("a.cfg")), b"a=2\n", "%s: the kit's version restored" % name)
        undone = h.json("--undo", "-D" + h.target)
        expect_eq(undone["result"], "undone", "%s: --undo" % name)
        expect_eq(h.state(), before, "%s: the tree after --undo" % name)


def case_history_undo(suite):
    """Three installs, then --undo twice and an undo of the undo, each tree
    compared exactly; a file the person changed after the run that made it
    stays and is reported; --history lists what stands; retention drops the
    oldest; refusals say why."""
    h = History(suite, "undo")
    write(h.path("a.cfg"), b"mine from before\n", KIT_MTIME - 100 * DAY)
    os.chmod(h.path("a.cfg"), 0o640)
    states = [h.state()]
    h.install([("a.cfg", b"a=1\n", KIT_MTIME), ("sub/b.cfg", b"b=1\n", KIT_MTIME)])
    write(h.path("sub/b.cfg"), b"b=1\nmine=1\n", KIT_MTIME + DAY)
    states.append(h.state())
    h.install([("a.cfg", b"a=2\n", KIT_MTIME + 2 * DAY), ("sub/b.cfg", b"b=2\n", KIT_MTIME + 2 * DAY)])
    states.append(h.state())
    answer = h.install([("a.cfg", b"a=3\n", KIT_MTIME + 3 * DAY), ("new/c.cfg", b"c\n", KIT_MTIME)])
    expect_eq(answer["generation"], 3, "the third install's generation")

    lines = h.lines("--undo", "-D" + h.target)
    expect_eq(sorted(lines), ["remove new/c.cfg", "restore a.cfg"], "the lines of the first --undo")
    expect_eq(h.state(), states[2], "after one --undo")
    undone = h.json("--undo", "-D" + h.target)
    expect_eq((undone["from"], undone["generation"]), (2, 5), "the second --undo")
    expect_eq(h.state(), states[1], "after two: the person's edit is back")
    again = h.json("--undo=5", "-D" + h.target)
    expect_eq((again["result"], again["from"]), ("undone", 5), "the undo of the undo")
    expect_eq(h.state(), states[2], "after the undo of the undo")

    listed = h.lines("--history", "-D" + h.target)
    kinds = [(line.split(" ")[0], line.split(" ")[2], line.split(" ")[3]) for line in listed]
    expect_eq(kinds, [("1", "install", "standing"), ("2", "install", "standing"), ("3", "install", "undone"),
                      ("4", "undo-of-3", "standing"), ("5", "undo-of-2", "undone"), ("6", "undo-of-5", "standing")],
              "--history")
    expect(all(line.endswith(" History Product") == (" install " in line) for line in listed),
           "--history names the kit's product: %r" % listed)

    # The file the first install made, changed since, stays when it is undone.
    h.json("--undo", "-D" + h.target)  # the second install again
    write(h.path("sub/b.cfg"), b"changed after all\n", KIT_MTIME + 9 * DAY)
    partial = h.json("--undo", "-D" + h.target, status=EXIT_FAILED)
    expect_eq(partial["result"], "partial", "an undo that left a file")
    expect_eq({f["file"]: f["did"] for f in partial["files"]}, {"a.cfg": "restore", "sub/b.cfg": "keep"},
              "what the undo did")
    expect_eq(read(h.path("a.cfg")), b"mine from before\n", "the person's first a.cfg")
    expect_eq(os.stat(h.path("a.cfg")).st_mode & 0o777, 0o640, "its mode")
    refused = h.json("--undo", "-D" + h.target, status=EXIT_CANNOT_START)
    expect_eq(refused["kind"], "nothing-to-undo", "nothing left to undo")
    refused = h.json("--undo=3", "-D" + h.target, status=EXIT_CANNOT_START)
    expect_eq(refused["kind"], "no-generation", "an undone generation")
    refused = h.json("--restore", "never.cfg", "-D" + h.target, status=EXIT_CANNOT_START)
    expect_eq(refused["kind"], "not-in-history", "a file no generation holds")
    refused = h.json("--undo", "--verify", status=EXIT_CANNOT_START)
    expect_eq(refused["kind"], "bad-argument", "two modes at once")

    # Retention: the two newest stay.
    answer = h.install([("a.cfg", b"a=9\n", KIT_MTIME + 20 * DAY)], "--keep-history", "2")
    expect(answer["history_dropped"] > 0, "generations dropped: %r" % answer)
    numbers = [line.split(" ")[0] for line in h.lines("--history", "-D" + h.target)]
    expect_eq(len(numbers), 2, "generations kept with --keep-history 2")


def mount_tmpfs(path):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "qrw5-history", path],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise CaseSkipped("cannot mount a tmpfs (%s): needs root" % done.stderr.strip())


def case_history_other_file_systems(suite):
    """The state folder on another file system than the templates directory
    (its history holds copies), and a folder of the templates directory on
    a file system of its own (its files backed up there): a replaced edit is
    kept and --undo puts the tree back exactly. A damaged record is rebuilt,
    and the run says so."""
    h = History(suite, "mounts")
    state_home = os.path.join(h.run.root, "state")
    mounted = os.path.join(h.target, "mnt")
    mount_tmpfs(state_home)
    try:
        mount_tmpfs(mounted)
        try:
            h.run.env["XDG_STATE_HOME"] = state_home
            first = [("a.cfg", b"a=1\n", KIT_MTIME), ("mnt/m.cfg", b"m=1\n", KIT_MTIME)]
            h.install(first)
            write(h.path("a.cfg"), EDITED, KIT_MTIME + DAY)
            write(h.path("mnt/m.cfg"), b"m=mine\n", KIT_MTIME + DAY)
            before = h.state()
            answer = h.install([("a.cfg", b"a=2\n", KIT_MTIME + 9 * DAY), ("mnt/m.cfg", b"m=2\n", KIT_MTIME + 9 * DAY)])
            expect_eq(answer["counts"]["replaced"], 2, "both replaced")
            expect_eq(read(h.path("mnt/m.cfg")), b"m=2\n", "the file below the mount")
            leftovers = [n for n in os.listdir(mounted) if n.startswith(".qrw5-run-")]
            expect_eq(leftovers, [], "backup directories below the mount")
            h.json("--undo", "-D" + h.target)
            expect_eq(h.state(), before, "the tree after --undo")

            records = os.path.join(state_home, "qrw5-setup", "records")
            for name in os.listdir(records):
                with open(os.path.join(records, name), "wb") as f:
                    f.write(b"qrw5-record 1\nT garbage\n")
            answer = h.install([("a.cfg", b"a=3\n", KIT_MTIME + 20 * DAY)])
            expect_eq(answer["record"], "rebuilt", "a damaged record")
        finally:
            subprocess.run(["umount", mounted], timeout=30)
    finally:
        subprocess.run(["umount", state_home], timeout=30)


def case_undo_kill_sweep(suite):
    """SIGKILL of a real --undo at points spread over its counted calls
    (the crash shim): the next start puts the tree back as it was before the
    undo with the history as it was, or leaves it as the undo made it with
    the undo's generation; no backup directory or draft of the dead run
    stays anywhere."""
    old = kit_of(suite, "sweep-old", [("a.cfg", b"a=1\n", KIT_MTIME), ("d/b.cfg", b"b=1\n", KIT_MTIME)])
    new = kit_of(suite, "sweep-new", [("a.cfg", b"a=2\n", KIT_MTIME + DAY), ("d/b.cfg", b"b=2\n", KIT_MTIME + DAY),
                                      ("n/c.cfg", b"c\n", KIT_MTIME)])
    state_rel = os.path.join(".local", "state", "qrw5-setup")

    def setup(run):
        run.target = os.path.join(run.root, "target")
        write(os.path.join(run.target, "a.cfg"), b"mine\n", KIT_MTIME - DAY)
        for kit in (old, new):
            with open(kit, "rb") as f, open(os.path.join(run.appdir, "qrw5.efd"), "wb") as out:
                out.write(f.read())
            run.start("-S", "-D" + run.target)
            run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        write(os.path.join(run.target, "d", "b.cfg"), b"b=mine\n", KIT_MTIME + 2 * DAY)
        os.remove(os.path.join(run.appdir, "qrw5.efd"))

    def generations(run):
        run.start("--history", "--json", "-D" + run.target)
        run.finish(EXIT_INSTALLED)
        return [(g["number"], g["kind"]) for g in read_answer(run)["generations"]]

    def leftovers(run):
        found = []
        for root in (run.target, os.path.join(run.home, state_rel)):
            for dirpath, dirs, files in os.walk(root):
                found += [os.path.join(dirpath, n) for n in dirs + files
                          if n.startswith(".qrw5-run-") or n.startswith(".new-")]
        return found

    args = lambda run: ("--undo", "-D" + run.target)
    counted, calls = counting_run(suite, "undo-kill-count", setup, args, None, expected=EXIT_FAILED)
    after = tree_state(counted.target, dir_times=False)
    expect_eq(read(os.path.join(counted.target, "d", "b.cfg")), b"b=mine\n", "the changed file stays")
    expect_eq(read(os.path.join(counted.target, "a.cfg")), b"a=1\n", "the first install's a.cfg")
    points = thinned(sweep_points(calls), 24)
    problems = []
    killed = 0
    for number in points:
        run = suite.new_run("undo-kill-%d" % number, kit=None).headless()
        setup(run)
        before = tree_state(run.target, dir_times=False)
        run.shim(kill_at=number)
        run.start(*args(run))
        status = run.wait_exit(T_INSTALL)
        killed += status == -signal.SIGKILL
        run.unshim()
        # The next start: an undo of a generation that does not exist
        # recovers first, then refuses.
        run.start("--undo=99", "-D" + run.target)
        run.finish(EXIT_CANNOT_START, timeout=T_INSTALL)
        now = tree_state(run.target, dir_times=False)
        kept = generations(run)
        if now == before and kept == [(1, "install"), (2, "install")]:
            pass
        elif now == after and kept == [(1, "install"), (2, "install"), (3, "undo")]:
            pass
        else:
            problems.append("killed at call %d (status %s): tree %s, generations %r" % (
                number, status, "before" if now == before else "after" if now == after else "neither", kept))
        if leftovers(run):
            problems.append("killed at call %d: left %r" % (number, leftovers(run)))
        suite.forget(run)
    expect(killed > len(points) // 2, "only %d of %d runs were killed" % (killed, len(points)))
    expect(not problems, "\n".join(problems))
