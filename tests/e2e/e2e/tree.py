"""Files and trees: writing a tree, comparing what a run leaves with what
was there before (a light snapshot of contents and times, and the whole
state of a tree: kinds, bytes, modes, owners, times), the starter file, and
the trees of a user's own that the runs install over."""

import hashlib
import os
import stat
import subprocess
import time

from .kits import KIT_MTIME
from .support import CaseFailure, expect

STARTER_REL = os.path.join(".Qr", "qrestart", "qrestart.cfg")
DEFAULT_TARGET_REL = os.path.join(".qrw5", "Qr", "qrw5", "tmplts")
LIST_KEY = "ConfigurationTemplatesLocation"

OLD_MTIME = KIT_MTIME - 86400 * 365
DIR_MTIME = OLD_MTIME - 86400  # the directories of a user's tree
USER_UID, USER_GID = 1234, 2345  # files of another user: a copy made by root would not keep them


def set_tree_times(root, mtime):
    for dirpath, _dirs, files in os.walk(root):
        for name in files:
            os.utime(os.path.join(dirpath, name), (mtime, mtime))


def write_tree(root, files, mtime=KIT_MTIME):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    set_tree_times(root, mtime)


def snapshot(root):
    """Every file and directory under root: files by content, size, mode and
    modification time; directories by presence. None when root is missing;
    the kind of root itself when it is not a directory."""
    if not os.path.lexists(root):
        return None
    st = os.lstat(root)
    if not stat.S_ISDIR(st.st_mode):
        with open(root, "rb") as f:
            return ("not a directory", hashlib.sha256(f.read()).hexdigest(), st.st_mtime_ns)
    result = {}
    for dirpath, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        for name in dirs:
            result[os.path.normpath(os.path.join(rel_dir, name))] = ("dir",)
        for name in files:
            path = os.path.join(dirpath, name)
            rel = os.path.normpath(os.path.join(rel_dir, name))
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode):
                # A FIFO must not be opened: that would wait for a writer.
                result[rel] = ("special", stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                               st.st_mtime_ns)
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            result[rel] = ("file", digest, st.st_size, stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return result


def paths(root):
    """The relative paths under root, cheaply."""
    found = set()
    for dirpath, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        for name in dirs + files:
            found.add(os.path.normpath(os.path.join(rel_dir, name)))
    return found


def describe_difference(before, after):
    if not isinstance(before, dict) or not isinstance(after, dict):
        return "before %r, after %r" % (before, after)
    lines = []
    for key in sorted(set(before) | set(after)):
        if before.get(key) != after.get(key):
            lines.append("  %s: before %s, after %s" % (key, before.get(key), after.get(key)))
    return "\n".join(lines[:20])


def expect_unchanged(before, root, what):
    after = snapshot(root)
    if before != after:
        raise CaseFailure("%s changed:\n%s" % (what, describe_difference(before, after)))


def expect_installed(target, files, mtime=KIT_MTIME):
    for rel, data in files.items():
        path = os.path.join(target, rel)
        expect(os.path.isfile(path), "not installed: %s" % path)
        with open(path, "rb") as f:
            expect(f.read() == data, "wrong content: %s" % path)
        got = int(os.stat(path).st_mtime)
        expect(got == mtime, "%s has the time %d, the kit's is %d" % (path, got, mtime))


def read_starter(home):
    path = os.path.join(home, STARTER_REL)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").splitlines()


def listed_dirs(lines):
    prefix = LIST_KEY + "="
    return [line[len(prefix):] for line in lines or [] if line.startswith(prefix)]


def backslashed(path):
    return path.replace("/", "\\")


def unmount(mountpoint):
    if subprocess.run(["umount", mountpoint], capture_output=True, timeout=30).returncode:
        subprocess.run(["umount", "-l", mountpoint], capture_output=True, timeout=30)


def make_old_target(target, extra_conflict=None, older=("a-first.cfg",), held=None):
    """A target directory that the installation must leave as it was after a
    failure: older versions of kit files (they get replaced, then must be
    restored), a file of the user's own, optionally a regular file where the
    kit needs a directory, and optionally the older file `held` at which a
    run can be held (hold_at)."""
    os.makedirs(target, exist_ok=True)
    files = {"mine/notes.txt": b"keep me\n"}
    for name in older:
        files[name] = b"old version of mine\n"
    if extra_conflict:
        files[extra_conflict] = b"a file where the kit wants a directory\n"
    write_tree(target, files, mtime=OLD_MTIME)
    if held:
        # An older file where the run is to be held (hold_at): regular, since
        # anything else where a template goes fails the run at once.
        write_tree(target, {held: b"old version of mine\n"}, mtime=OLD_MTIME)
    return snapshot(target)


# -- the whole tree ---------------------------------------------------------

def tree_state(root, dir_times=True):
    """Everything of a tree that an installation may change, the root itself
    included as ".": per path its kind, permission bits, owner, group and
    modification time (of directories only with `dir_times`), the bytes of
    files (SHA-256 and size) and the target of links. Nothing is followed or
    opened but regular files. None when root is missing."""
    if not os.path.lexists(root):
        return None
    state = {}

    def record(path, rel):
        st = os.lstat(path)
        entry = {"mode": stat.S_IMODE(st.st_mode), "uid": st.st_uid, "gid": st.st_gid}
        if stat.S_ISDIR(st.st_mode):
            entry["kind"] = "dir"
            if dir_times:
                entry["mtime"] = st.st_mtime_ns
        elif stat.S_ISREG(st.st_mode):
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            entry.update(kind="file", size=st.st_size, sha256=digest.hexdigest(),
                         mtime=st.st_mtime_ns)
        elif stat.S_ISLNK(st.st_mode):
            del entry["mode"]  # meaningless for a link
            entry.update(kind="link", link=os.readlink(path))
        else:
            entry.update(kind="special %o" % stat.S_IFMT(st.st_mode), mtime=st.st_mtime_ns)
        state[rel] = entry
        if entry["kind"] == "dir":
            for name in sorted(os.listdir(path)):
                record(os.path.join(path, name), name if rel == "." else os.path.join(rel, name))

    record(root, ".")
    return state


def _shown(field, value):
    if value is None:
        return "-"
    if field == "mode":
        return "%04o" % value
    if field == "mtime":
        seconds, ns = divmod(value, 10 ** 9)
        return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds)) + (".%09d" % ns if ns else "")
    if field == "sha256":
        return value[:12]
    return str(value)


def describe_tree_difference(before, after, limit=30):
    """Readable lines: "+ path" only after, "- path" only before, "~ path:
    field before -> after" for what changed."""
    if before is None or after is None:
        return "  the tree is %s before and %s after" % (
            "missing" if before is None else "present", "missing" if after is None else "present")
    lines = []
    for rel in sorted(set(before) | set(after)):
        b, a = before.get(rel), after.get(rel)
        if b == a:
            continue
        if b is None:
            lines.append("  + %s (%s)" % (rel, ", ".join("%s %s" % (k, _shown(k, v))
                                                         for k, v in sorted(a.items()))))
        elif a is None:
            lines.append("  - %s (%s)" % (rel, b["kind"]))
        else:
            changes = ["%s %s -> %s" % (k, _shown(k, b.get(k)), _shown(k, a.get(k)))
                       for k in sorted(set(b) | set(a)) if b.get(k) != a.get(k)]
            lines.append("  ~ %s: %s" % (rel, "; ".join(changes)))
    if len(lines) > limit:
        lines = lines[:limit] + ["  ... and %d more" % (len(lines) - limit)]
    return "\n".join(lines)


def expect_tree(expected, root, what, dir_times=True):
    after = tree_state(root, dir_times)
    if after != expected:
        raise CaseFailure("%s is not as expected (+ only now, - gone, ~ changed):\n%s"
                          % (what, describe_tree_difference(expected, after)))


def without(state, *fields_or_paths, paths=()):
    """A copy of a tree state without some fields of some paths."""
    result = {}
    for rel, entry in state.items():
        if rel in paths:
            entry = {k: v for k, v in entry.items() if k not in fields_or_paths}
        result[rel] = entry
    return result


def make_user_tree(root, files, dir_mtime=DIR_MTIME):
    """A user's tree: `files` maps a path to bytes, or to (bytes, mode, owned
    by another user). Files get OLD_MTIME, directories (the root included)
    dir_mtime, set last so that nothing changes them afterwards."""
    os.makedirs(root, exist_ok=True)
    for rel, spec in files.items():
        data, mode, foreign = (spec, 0o644, False) if isinstance(spec, bytes) else spec
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        if foreign:
            os.chown(path, USER_UID, USER_GID)
        os.utime(path, (OLD_MTIME, OLD_MTIME))
    set_dir_times(root, dir_mtime)


def set_dir_times(root, mtime):
    for dirpath, _dirs, _files in os.walk(root, topdown=False):
        os.utime(dirpath, (mtime, mtime))


def kit_dirs(names):
    """The directories that the kit's files need, as relative paths."""
    dirs = set()
    for name in names:
        parent = os.path.dirname(name)
        while parent:
            dirs.add(parent)
            parent = os.path.dirname(parent)
    return dirs


def expect_installed_tree(target, before, kit_files, what):
    """After a successful run: every kit file with the kit's bytes and time,
    every other file of the user's as it was, the directories the kit needs,
    and nothing else (no backup, journal or temporary file)."""
    after = tree_state(target, dir_times=False)
    expect(after is not None, "%s: the target is missing" % what)
    problems = []
    # A target the run made: the directory itself, and what the kit brings.
    expected_paths = (set(before) if before is not None else {"."}) | set(kit_files) | kit_dirs(kit_files)
    for rel in sorted(expected_paths - set(after)):
        problems.append("  missing %s" % rel)
    for rel in sorted(set(after) - expected_paths):
        problems.append("  left over %s (%s)" % (rel, after[rel]["kind"]))
    for rel, data in kit_files.items():
        entry = after.get(rel)
        if entry is None:
            continue
        if entry["kind"] != "file" or entry["sha256"] != hashlib.sha256(data).hexdigest():
            problems.append("  %s: not the kit's bytes (%s)" % (rel, entry))
        elif entry["mtime"] != KIT_MTIME * 10 ** 9:
            problems.append("  %s: time %s, the kit's is %s" % (
                rel, _shown("mtime", entry["mtime"]), _shown("mtime", KIT_MTIME * 10 ** 9)))
    for rel, entry in (before or {}).items():
        if rel in kit_files or rel not in after:
            continue
        old = {k: v for k, v in entry.items() if k != "mtime" or entry["kind"] != "dir"}
        if after[rel] != old:
            problems.append("  %s of the user's changed: %s -> %s" % (rel, old, after[rel]))
    if problems:
        raise CaseFailure("%s:\n%s" % (what, "\n".join(problems[:30])))
