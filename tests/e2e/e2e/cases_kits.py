"""Kits and their checksum files: damaged, missing, flipped and FIFO kits,
too little temporary space, a kit installed from its stream, kits that
inflate beyond reason, and kitpack verify."""

import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import threading
import time
import zlib

from .kits import (KIT_LANGS, KIT_MTIME, TREE, copy_route_kit, damaged_kits, deflate_stream, kit_string,
                   le32, repeated)
from .support import (CaseFailure, CaseSkipped, EXIT_CANNOT_START, EXIT_FAILED, EXIT_INSTALLED,
                      T_INSTALL, expect, expect_eq, is_sanitized)
from .texts import (LANGS, TEXTS, TEXT_DAMAGED, headless_lines, nospace_pattern, text_mismatch,
                    text_nochecksum, text_nosource)
from .tree import (expect_installed, expect_unchanged, make_old_target, read_starter,
                   set_tree_times, snapshot, write_tree)


def case_damaged_kit(suite):
    """A damaged kit: the "corrupted" box before any wizard window, status 2."""
    for name, data in damaged_kits(suite):
        for args in ((), ("-S",)):
            run = suite.new_run("damaged-%s%s" % (name, "-silent" if args else ""), kit=data)
            run.start(*args)
            run.expect_refused_start(TEXT_DAMAGED, "for a damaged kit")
            expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    return None


# A kit with one incompressible file: deflate stores it, so a flipped bit in
# the middle of the kit changes that file's bytes and nothing else.
TREE_CHECKSUM = {
    "a-first.cfg": b"first=1\n",
    "data/noise.bin": random.Random(11).randbytes(24 * 1024),
}


def checksum_kit(suite):
    """qrw5.efd and the qrw5.efd.sha256 that kitpack writes beside it, in a
    directory of their own; returns (kit path, its bytes, checksum path)."""
    where = os.path.join(suite.workdir, "checksum-kit")
    kit = os.path.join(where, "qrw5.efd")
    if not os.path.exists(kit):
        tree = os.path.join(suite.workdir, "tree-checksum")
        write_tree(tree, TREE_CHECKSUM)
        os.makedirs(where)
        suite.pack(kit, tree, ["en,Demo Product,Demo Vendor,"])
    with open(kit, "rb") as f:
        return kit, f.read(), kit + ".sha256"


def kitpack_verify(suite, kit):
    return subprocess.run([suite.kitpack, "verify", kit], capture_output=True, text=True, timeout=120,
                          env=suite.kit_env())


def case_kit_checksum(suite):
    """The checksum file beside the kit: kitpack writes it in sha256sum's
    format and verifies kits against it; the wizard and the run without a
    display install a good kit with it, also one made under another name
    (the name in the line is the maker's) and with sha256sum -b's line, and
    refuse a flipped kit or a malformed checksum file with the text that
    the kit does not match it, or (with --require-checksum) a missing one
    with its own text, status 2, before anything is installed."""
    kit, good, sumfile = checksum_kit(suite)
    with open(sumfile, "rb") as f:
        line = f.read()
    digest = hashlib.sha256(good).hexdigest()
    expect_eq(line, ("%s  qrw5.efd\n" % digest).encode(), "the checksum file kitpack wrote")
    done = subprocess.run(["sha256sum", "-c", "qrw5.efd.sha256"], cwd=os.path.dirname(kit),
                          capture_output=True, text=True, timeout=60)
    expect_eq((done.returncode, done.stdout), (0, "qrw5.efd: OK\n"), "sha256sum -c")

    # A bit flipped in the stored file's bytes: the kit still inflates and
    # parses, so only the checksum tells.
    middle = len(good) // 2
    flipped = good[:middle] + bytes([good[middle] ^ 0x04]) + good[middle + 1:]
    inflater = zlib.decompressobj(-15)
    container = zlib.decompress(good, -15)
    changed = inflater.decompress(flipped)
    expect(inflater.eof and len(changed) == len(container) and changed != container,
           "the flip changes the bytes of a file and keeps the stream whole")
    bad_line = b"not a checksum\n"

    def prepared(name, data, sum_line, headless=True):
        run = suite.new_run("checksum-" + name, kit=data)
        if sum_line is not None:
            with open(os.path.join(run.appdir, "qrw5.efd.sha256"), "wb") as f:
                f.write(sum_line)
        return run.headless() if headless else run

    # The fault: without the checksum file the flipped kit installs, and
    # says so.
    run = prepared("flipped-unchecked", flipped, None)
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    with open(os.path.join(run.default_target(), "data", "noise.bin"), "rb") as f:
        expect(f.read() != TREE_CHECKSUM["data/noise.bin"], "the flip reached the installed file")

    table = [
        # name, kit, checksum line, arguments, status, the refusal's text
        ("good", good, line, (), EXIT_INSTALLED, None),
        ("good-required", good, line, ("--require-checksum",), EXIT_INSTALLED, None),
        # Made as x.efd and deployed as qrw5.efd with its checksum file.
        ("renamed", good, ("%s  x.efd\n" % digest).encode(), ("--require-checksum",), EXIT_INSTALLED, None),
        ("binary-mode", good, ("%s *x.efd\n" % digest).encode(), (), EXIT_INSTALLED, None),
        ("flipped", flipped, line, (), EXIT_CANNOT_START, text_mismatch),
        ("malformed", good, bad_line, (), EXIT_CANNOT_START, text_mismatch),
        ("missing-required", good, None, ("--require-checksum",), EXIT_CANNOT_START, text_nochecksum),
    ]
    for name, data, sum_line, args, status, text in table:
        run = prepared(name, data, sum_line)
        run.start("-S", *args)
        run.finish(status, timeout=T_INSTALL)
        if status == EXIT_INSTALLED:
            run.expect_stderr(headless_lines("en", "installed"))
            expect_installed(run.default_target(), TREE_CHECKSUM)
        else:
            run.expect_stderr([text(os.path.join(run.appdir, "qrw5.efd"))])
            expect_eq(snapshot(run.default_target()), None, "the proposed directory")
            expect_eq(read_starter(run.home), None, "the starter file")
    # The wizard refuses the flipped kit with its box, before any page.
    for args in ((), ("-S",)):
        run = prepared("flipped-wizard" + "".join(args), flipped, line, headless=False)
        run.start(*args)
        run.expect_refused_start(text_mismatch(os.path.join(run.appdir, "qrw5.efd")),
                                 "for a kit that does not match its checksum file")
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")

    # kitpack verify: both parts, what is wrong, status 0 only when both are good.
    checks = os.path.join(suite.workdir, "checksum-verify")
    os.makedirs(checks, exist_ok=True)

    def verify_case(name, data, sum_line):
        path = os.path.join(checks, name + ".efd")
        with open(path, "wb") as f:
            f.write(data)
        if sum_line is not None:
            with open(path + ".sha256", "wb") as f:
                f.write(sum_line.replace(b"qrw5.efd", (name + ".efd").encode()))
        return path, kitpack_verify(suite, path)

    path, done = verify_case("good", good, line)
    expect_eq((done.returncode, done.stderr), (0, ""), "kitpack verify of a good kit")
    expect(digest in done.stdout and "OK" in done.stdout, "kitpack verify says OK: %r" % done.stdout)
    path, done = verify_case("flipped", flipped, line)
    expect_eq(done.returncode, 1, "kitpack verify of a flipped kit")
    expect_eq(done.stderr, "kitpack: checksum does not match: '%s.sha256' says %s, the kit's is %s\n"
              % (path, digest, hashlib.sha256(flipped).hexdigest()), "kitpack verify's report")
    path, done = verify_case("missing", good, None)
    expect_eq((done.returncode, done.stderr), (1, "kitpack: missing checksum file '%s.sha256'\n" % path),
              "kitpack verify without a checksum file")
    path, done = verify_case("malformed", good, bad_line)
    expect(done.returncode == 1 and done.stderr.startswith("kitpack: malformed checksum file '%s.sha256'" % path)
           and done.stderr.count("\n") == 1, "kitpack verify of a malformed file: %r" % done.stderr)
    # A checksum that matches a kit whose container is damaged.
    cut = good[: len(good) // 2]
    path, done = verify_case("cut", cut, ("%s  qrw5.efd\n" % hashlib.sha256(cut).hexdigest()).encode())
    expect_eq((done.returncode, done.stderr), (1, "kitpack: damaged container in kit '%s' (error 13)\n" % path),
              "kitpack verify of a damaged container")
    # Both wrong: both said.
    path, done = verify_case("both", cut, line)
    expect(done.returncode == 1 and "checksum does not match" in done.stderr and "damaged container" in done.stderr,
           "kitpack verify names both faults: %r" % done.stderr)
    done = subprocess.run([suite.kitpack, "--help"], capture_output=True, text=True, timeout=60)
    expect(done.returncode == 0 and "kitpack verify KIT" in done.stdout, "kitpack --help lists verify")
    return None


def case_kit_option(suite):
    """--kit installs a kit from anywhere, given as a full path or relative
    to the working directory, nothing beside the program; its checksum file
    is the one beside it (here the kit was made as qrw5.efd and renamed).
    --dry-run plans with that kit and --verify compares with it; without
    --kit neither finds one."""
    kit, _good, sumfile = checksum_kit(suite)
    elsewhere = os.path.join(suite.workdir, "kit-option", "dist 'q' $x")
    os.makedirs(elsewhere, exist_ok=True)
    renamed = os.path.join(elsewhere, "release 5.efd")
    shutil.copyfile(kit, renamed)
    shutil.copyfile(sumfile, renamed + ".sha256")
    for how in ("full", "relative"):
        run = suite.new_run("kit-option-" + how, kit=None).headless()
        target = os.path.join(run.root, "target")
        given = ("--kit", renamed) if how == "full" else ("--kit=" + os.path.relpath(renamed, run.cwd),)
        run.start("-n", "-D", target, *given)
        run.finish(EXIT_INSTALLED)
        with open(run.stdout_path, "rb") as f:
            planned = sorted(line.split(b" ", 2)[2].decode() for line in f.read().splitlines()
                             if line.startswith(b"copy "))
        expect_eq(planned, sorted(TREE_CHECKSUM), "the dry run's copies")
        run.start("-S", "--require-checksum", "-D", target, *given)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines("en", "installed"))
        expect_installed(target, TREE_CHECKSUM)
        run.start("--verify", "--json", "--require-checksum", "-D" + target, *given)
        run.finish(EXIT_INSTALLED)
        with open(run.stdout_path, "rb") as f:
            answer = json.loads(f.read())
        expect_eq(answer.get("kit"), "read", "the kit --verify compared with")
    # Without --kit there is none beside the program.
    run = suite.new_run("kit-option-none", kit=None).headless()
    run.start("-n", "-D", os.path.join(run.root, "target"))
    run.finish(EXIT_CANNOT_START)
    run.expect_stderr([text_nosource(os.path.join(run.appdir, "qrw5.efd"))])
    return None


def case_missing_kit(suite):
    """No kit next to the program: the "not found" box, no wizard window,
    status 2."""
    for args in ((), ("-S",)):
        run = suite.new_run("missing-kit%s" % ("-silent" if args else ""), kit=None)
        run.start(*args)
        run.expect_refused_start(text_nosource(os.path.join(run.appdir, "qrw5.efd")), "without a kit")
    return None


def case_no_space(suite):
    """A temporary directory with less than three times the kit's size free:
    the space box, status 2. With enough space the same tmpfs serves."""
    run = suite.new_run("no-space", kit="big", tmpfs_size="1M")
    run.start("-S")
    run.answer_box(None, "ok", matches=nospace_pattern(run.tmp))
    run.finish(EXIT_CANNOT_START)
    run = suite.new_run("enough-space", kit="small", tmpfs_size="1M")
    run.start("-S")
    run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
    expect(os.path.isfile(os.path.join(run.default_target(), "noise.bin")),
           "the small kit was not installed")
    return None


def case_stream_kit(suite):
    """A kit in table order is installed without a temporary copy, with its
    checksum file (straight from the stream) and without one (checked whole
    first): with a TMPDIR of 1 MiB and a file of 4 MiB in the kit, nothing
    goes there and the tree is the kit's. The same kit damaged half-way (a
    checksum taken of the damaged bytes, so that only the stream can tell)
    fails the run: status 1, the damaged-kit text, the target exactly as it
    was, TMPDIR empty throughout."""
    tree = os.path.join(suite.workdir, "tree-stream")
    where = os.path.join(suite.workdir, "stream-kit")
    kit = os.path.join(where, "qrw5.efd")
    files = dict(TREE)
    files["zz-big/noise.bin"] = random.Random(11).randbytes(4 << 20)
    if not os.path.exists(kit):
        write_tree(tree, files)
        os.makedirs(where)
        suite.pack(kit, tree, KIT_LANGS)
    with open(kit, "rb") as f:
        good = f.read()
    container = zlib.decompress(good, -15)
    # Cut inside the big file, behind every other file: a flushed deflate of
    # the bytes before, then a block of the reserved type.
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    damaged = packer.compress(container[:len(container) - (2 << 20)]) + packer.flush(zlib.Z_FULL_FLUSH)
    damaged += b"\xff" * 16

    def prepared(name, data, tmpfs, checksum):
        name = "stream-" + name + ("" if checksum else "-no-checksum")
        try:
            run = suite.new_run(name, kit=data, tmpfs_size="1M" if tmpfs else None)
        except CaseSkipped as e:
            print("    SKIP the small TMPDIR: %s" % e)
            run = suite.new_run(name + "-plain", kit=data)
        if checksum:
            with open(os.path.join(run.appdir, "qrw5.efd.sha256"), "wb") as f:
                f.write(("%s  qrw5.efd\n" % hashlib.sha256(data).hexdigest()).encode())
        return run.headless()

    # With the checksum file and without one: the kit's data lies in table
    # order, so neither route puts anything in TMPDIR. Without one the
    # damaged kit is found before the first file is touched.
    for checksum in (True, False):
        least = []
        run = prepared("good", good, True, checksum)
        target = os.path.join(run.root, "target")
        run.start("-S", "-D" + target)
        while run.proc.poll() is None:
            least.append(len(os.listdir(run.tmp)))
            time.sleep(0.002)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        run.expect_stderr(headless_lines("en", "installed"))
        expect_installed(target, files)
        expect(not any(least), "something was put in TMPDIR during the run")

        least = []
        run = prepared("damaged", damaged, True, checksum)
        target = os.path.join(run.root, "target")
        before = make_old_target(target)
        run.start("-S", "-D" + target)
        while run.proc.poll() is None:
            least.append(len(os.listdir(run.tmp)))
            time.sleep(0.002)
        run.finish(EXIT_FAILED, timeout=T_INSTALL)
        lines = headless_lines("en", "failed")
        if not checksum:
            # Found before the first file: the failure is the kit's, with no
            # file of the target to name.
            lines[2] = TEXTS["en"]["install_error"] + ": " + TEXT_DAMAGED
        run.expect_stderr(lines)
        expect(TEXT_DAMAGED in run.stderr_text(), "the damaged-kit text: %r" % run.stderr_text())
        expect_unchanged(before, target, "the target")
        expect_eq(read_starter(run.home), None, "the starter file")
        expect(not any(least), "something was put in TMPDIR during the damaged run")

    # The dry run of the kit without a checksum file meets the damage the run
    # would meet (the one with a checksum file of the damaged bytes can tell
    # only by installing): status 1, the damaged-kit text, nothing changed.
    run = prepared("damaged-dry", damaged, False, False)
    target = os.path.join(run.root, "target")
    before = make_old_target(target)
    run.start("-n", "-D" + target)
    run.finish(EXIT_FAILED, timeout=T_INSTALL)
    with open(run.stdout_path, "rb") as f:
        said = f.read().decode("utf-8", "replace") + run.stderr_text()
    expect(TEXT_DAMAGED in said, "the dry run's damaged-kit text: %r" % said)
    expect_unchanged(before, target, "the target after the dry run")
    return None


def kit_at(run):
    return os.path.join(run.appdir, "qrw5.efd")


def case_fifo_kit(suite):
    """A FIFO in place of the kit: the program waited in open for a writer
    for good, and SIGTERM could not end it. It is refused at once as a kit
    that cannot be read (status 2), with a display and without; a SIGTERM
    to the wizard while its box waits ends it."""
    for lang in LANGS:
        run = suite.new_run("fifo-kit-headless-" + lang, kit=None).headless()
        os.mkfifo(kit_at(run), 0o644)
        run.start("-S", "-L" + lang)
        try:
            run.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.kill(run.proc.pid, signal.SIGTERM)
            try:
                run.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                run.kill()
                raise CaseFailure("a FIFO kit held the program, and SIGTERM did not end it")
            raise CaseFailure("a FIFO kit held the program until SIGTERM came")
        run.finish(EXIT_CANNOT_START)
        run.expect_stderr([TEXTS[lang]["damaged"]])
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")

    run = suite.new_run("fifo-kit-wizard", kit=None)
    os.mkfifo(kit_at(run), 0o644)
    run.start()
    run.expect_refused_start(TEXT_DAMAGED, "for a FIFO kit")

    run = suite.new_run("fifo-kit-wizard-sigterm", kit=None)
    os.mkfifo(kit_at(run), 0o644)
    run.start("-S")
    run.wait_box()
    os.kill(run.proc.pid, signal.SIGTERM)
    run.finish(EXIT_CANNOT_START, timeout=15)
    return None


def case_kit_bomb(suite):
    """A kit of some 60 KB that inflates to 60 MB (its data out of table
    order: the temporary copy's route), with a TMPDIR of 20 MB:
    the inflation filled it to the last byte before the kit was refused. It
    stops while there is room left, with the too-little-space message, and
    leaves nothing behind."""
    kit = os.path.join(suite.workdir, "kit-bomb.efd")
    if not os.path.exists(kit):
        # Its data out of table order: it takes the temporary copy (a kit in
        # table order never puts anything in TMPDIR).
        half = 30 << 20
        copy_route_kit(kit, "Bomb", [("zeros-a.bin", (bytes(1 << 20) for _ in range(30)), half),
                                     ("zeros-b.bin", (bytes(1 << 20) for _ in range(30)), half)])
    expect(os.path.getsize(kit) < 100000, "the bomb is small: %d bytes" % os.path.getsize(kit))

    def least_free(run):
        """Follows the free space of TMPDIR while the program runs."""
        least = [None]

        def watch():
            while run.proc.poll() is None:
                st = os.statvfs(run.tmp)
                free = st.f_bavail * st.f_frsize
                if least[0] is None or free < least[0]:
                    least[0] = free
                time.sleep(0.002)
        thread = threading.Thread(target=watch, daemon=True)
        thread.start()
        return least, thread

    for lang in LANGS:
        run = suite.new_run("bomb-headless-" + lang, kit=kit, tmpfs_size="20m").headless()
        run.start("-S", "-L" + lang)
        least, thread = least_free(run)
        run.finish(EXIT_CANNOT_START, timeout=T_INSTALL)
        thread.join()
        run.expect_stderr_match([nospace_pattern(run.tmp, lang)])
        expect(least[0] is None or least[0] >= 64 * 1024,
               "TMPDIR was filled: %s bytes free at the least" % least[0])
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")

    run = suite.new_run("bomb-wizard", kit=kit, tmpfs_size="20m")
    run.start()
    run.expect_refused_start(None, "for a kit too big for TMPDIR", matches=nospace_pattern(run.tmp))


def case_huge_text(suite):
    """Under an address-space limit, a kit whose product name is 150 million
    characters ended in an uncaught std::bad_alloc (abort, the inflated kit
    left in TMPDIR). Such a text makes the kit damaged (status 2). A kit that
    exhausts the memory in another way (an entry table of millions of
    entries) ends with status 2 and a line saying so, never an abort; the
    temporary copy is gone either way."""
    if is_sanitized(suite.program):
        raise CaseSkipped("a sanitizer build cannot run under an address-space limit")
    if not shutil.which("prlimit"):
        raise CaseSkipped("prlimit (util-linux) is missing")
    limit = ("prlimit", "--as=%d" % (768 << 20), "--")
    name_kit = os.path.join(suite.workdir, "kit-huge-name.efd")
    if not os.path.exists(name_kit):
        deflate_stream(name_kit, [le32(0), le32(150000000)] + list(repeated(b"A", 300000000))
                       + [kit_string("Vendor"), kit_string(""), le32(0)])
    entries_kit = os.path.join(suite.workdir, "kit-huge-table.efd")
    count = 12000000
    if not os.path.exists(entries_kit):
        record = le32(4 + 6 + 16) + kit_string("a") + le32(0) * 4
        deflate_stream(entries_kit, [le32(0), kit_string("P"), kit_string("V"), kit_string(""), le32(count)]
                       + list(repeated(record, count)))
    for name, kit, line in (("name", name_kit, "damaged"), ("table", entries_kit, None)):
        run = suite.new_run("huge-%s" % name, kit=kit).headless()
        run.start("-S", wrapper=limit)
        run.finish(EXIT_CANNOT_START, timeout=T_INSTALL)
        if line:
            run.expect_stderr([TEXTS["en"][line]])
        else:
            run.expect_stderr([os.strerror(12)])
        expect_eq(snapshot(run.default_target()), None, "the proposed directory")
    return None
