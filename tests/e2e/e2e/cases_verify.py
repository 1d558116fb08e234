"""--verify with the real program: an installed tree, then what a person did
to it, compared with its record and the kit, as lines and as JSON, in a
UTF-8 and in the C locale; nothing in the tree or the state folder moves."""

import os

from .answers import read_answer
from .kits import KIT_MTIME, TREE
from .support import EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED, T_INSTALL, expect, expect_eq
from .tree import expect_tree, tree_state

# The program's English refusal of --verify with --dry-run.
VERIFY_WITH_DRY_RUN = "--verify and --dry-run cannot be used together: nothing was done."


def verified_lines(run):
    """Standard output of --verify as {file: state}, every line whole."""
    with open(run.stdout_path, "rb") as f:
        printed = f.read().decode("utf-8").split("\n")
    expect_eq(printed[-1], "", "the last line end")
    lines = {}
    for line in printed[:-1]:
        state, name = line.split(" ", 1)
        expect(name not in lines, "%r twice" % name)
        lines[name] = state
    return lines


def case_verify(suite):
    """Installs the suite's kit without a display, then: --verify says ok for
    every file (status 0); after a file is edited (same size, another time),
    one removed, a FIFO and a link put where files were, it names each
    (status 1) in lines and in --json, the same under LC_ALL=C; without the
    kit beside it, the record alone decides; --verify with --dry-run is
    refused. The tree and the state folder stay as they were, and so do
    the access times of the files it had to read."""
    run = suite.new_run("verify").headless()
    target = os.path.join(run.root, "tmpl 'q' $x \u00fc")
    state = os.path.join(run.home, ".local", "state", "qrw5-setup")
    run.start("-S", "-D" + target)
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)

    run.start("--verify", "-D" + target)
    run.finish(EXIT_INSTALLED)
    expect_eq(verified_lines(run), {name: "ok" for name in TREE}, "an untouched tree")
    expect_eq(run.stderr_text(), "", "standard error of --verify")

    edited, removed, fifo, link = ("a-first.cfg", "empty.cfg", "zz-sub/late.cfg", "odd/deep/er/still.cfg")
    path = os.path.join(target, edited)
    with open(path, "wb") as f:
        f.write(b"first=2\n")  # the recorded size, other bytes
    os.remove(os.path.join(target, removed))
    os.remove(os.path.join(target, fifo))
    os.mkfifo(os.path.join(target, fifo))
    os.remove(os.path.join(target, link))
    os.symlink(os.path.join(run.root, "elsewhere"), os.path.join(target, link))
    expected = {name: "ok" for name in TREE}
    expected.update({edited: "changed", removed: "removed", fifo: "foreign", link: "foreign"})
    before = (tree_state(target), tree_state(state))
    # Far behind its modification time: a read without O_NOATIME moves it.
    old = KIT_MTIME - 86400 * 30
    os.utime(path, ns=(old * 10 ** 9, os.lstat(path).st_mtime_ns))

    run.start("--verify", "-D" + target)
    run.finish(EXIT_FAILED)
    expect_eq(verified_lines(run), expected, "the lines after the changes")
    expect_eq(run.stderr_text(), "", "standard error of --verify")
    expect_eq(os.lstat(path).st_atime_ns, old * 10 ** 9, "the access time of the file it read")

    run.start("--verify", "--json", "-D" + target)
    run.finish(EXIT_FAILED)
    answer = read_answer(run)
    expect_eq((answer["verify"], answer["status"], answer["result"], answer["target"], answer["record"],
               answer["kit"]), (True, 1, "differs", target, "read", "read"), "the answer")
    expect_eq({f["file"]: f["state"] for f in answer["files"]}, expected, "the JSON files")
    counts = {s: 0 for s in ("ok", "changed", "outdated", "removed", "foreign", "missing", "unreadable")}
    for s in expected.values():
        counts[s] += 1
    expect_eq(answer["counts"], counts, "the counts")

    # The C locale writes the same names, as UTF-8.
    run.env["LC_ALL"] = "C"
    run.start("--verify", "-D" + target)
    run.finish(EXIT_FAILED)
    expect_eq(verified_lines(run), expected, "the lines in the C locale")

    # Without the kit: the record alone.
    os.remove(os.path.join(run.appdir, "qrw5.efd"))
    run.env["LC_ALL"] = "C.UTF-8"
    run.start("--verify", "-D" + target)
    run.finish(EXIT_FAILED)
    expect_eq(verified_lines(run), expected, "the lines without a kit")

    run.start("--verify", "-n", "-Len", "-D" + target)
    run.finish(EXIT_CANNOT_START)
    expect_eq(run.stderr_text(), VERIFY_WITH_DRY_RUN + "\n", "--verify with --dry-run")
    with open(run.stdout_path, "rb") as f:
        expect_eq(f.read(), b"", "standard output of a refusal")

    expect_tree(before[0], target, "the target after --verify")
    expect_tree(before[1], state, "the state folder after --verify")
