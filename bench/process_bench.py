#!/usr/bin/env python3
"""Whole-process benchmark: what a user waits for.

Times `qrw5-setup usecwd -S -D<dir>` (no display, exec to exit) against
`tar -xzf` and `tar -xf` of the same trees, in interleaved rounds so that a
neighbour's load falls on all three alike, and prints medians with min-max,
the ratios to tar (and to tar followed by `sync -f` of the target, since the
installer makes its result durable before it exits and tar does not), the peak resident memory of each process (wait4) and the
peak that the installer's private TMPDIR reached (sampled in a separate,
untimed run, so that the sampling does not slow the timed ones).

Beside wall time, each figure has the child's user and system time (from
wait4), and every installer figure is given as a ratio to its own limit:
bench/limit_install, a minimal program with the installer's guarantees per
file (an O_EXCL temporary name, write, futimens, renameat2 NOREPLACE, a file
it replaces kept as a link in a backup folder until one syncfs at the end,
the kit inflated on a second thread, and the writeback of every 1,024 files
started by a syncfs on a third while the writing goes on, as the installer
does) for the per-file routes, and its
staging variant (the whole tree made under a hidden staging directory with
plain exclusive creates, syncfs, then renamed into place once and its parent
flushed) for a fresh install into a new directory; both run in the same
interleaved rounds.

File system: figures taken on an ext4 without a journal are worth nothing
(there, deleting and recreating a directory's entries makes each create
slower, O(n^2) over a run). Run as root, the benchmark makes an ext4 image
with a journal, mounts it through a loop device and works there; the image
is unmounted and removed at the end however the run ends. Not root (or with
--work or --no-loop), it works where it is told and says when that file
system is an ext4 without a journal.

Unlike install_bench (in-process: it times the install routine inside its
own process and never sees process start, the kit inflation or the exit),
these are the figures of a real run.

Cases: 1 file; 500, 5,000 and 50,000 files of 1-8 KiB; 200 files of 1 MiB;
one 1 GiB text file; a re-install over an identical tree and over an older
copy of the tree (5,000 files, or the case named by --reinstall-of). --quick leaves out 50,000 files and 1 GiB.

Routes: by default the kit has no checksum file beside it (a kit in table
order is then checked whole before it is installed: in memory, or inflated
twice beyond 64 MiB); --streaming keeps the kit's qrw5.efd.sha256 beside it,
so that the installer installs straight from the verified stream.

Its trees, kits and targets take some hundreds of MiB (some GiB without
--quick). By default they are in a fresh temporary directory that is removed
when the run ends, however it ends (a failure, Ctrl-C, SIGTERM or SIGHUP);
--work DIR keeps the trees and kits there for the next run instead (what a
run installs into it, and what the installer leaves in its TMPDIR, is
removed all the same).

  bench/process_bench.py [--setup build/qrw5-setup] [--kitpack build/kitpack]
      [--probe build/process_probe] [--limit build/limit_install] [--quick] [--rounds 5] [--work DIR] [--only 5000,reinstall] [--streaming]
"""

import argparse
import glob
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

OLD_TIME = 1_500_000_000  # 2017: the kit's files
OLDER_TIME = 1_400_000_000  # 2014: the "older tree" a re-install replaces

WORDS = (b"alpha beta gamma delta template width height margin font colour "
         b"border left right top bottom page header footer table cell row\n").split(b" ")


def text_bytes(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:size])


def make_small_tree(root, count, seed):
    rng = random.Random(seed)
    per_dir = 100
    for i in range(count):
        directory = os.path.join(root, "d%03d" % (i // per_dir))
        if i % per_dir == 0:
            os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "t%05d.cfg" % i)
        with open(path, "wb") as f:
            f.write(text_bytes(rng, rng.randint(1024, 8192)))
        os.utime(path, (OLD_TIME, OLD_TIME))


def make_big_tree(root, count, size, seed):
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    block = text_bytes(rng, 1 << 20)
    for i in range(count):
        path = os.path.join(root, "big%03d.txt" % i)
        with open(path, "wb") as f:
            left = size
            n = 0
            while left > 0:
                # Vary each MiB a little so that the compressor has work.
                chunk = block[n % 997:] + block[:n % 997]
                f.write(chunk[:min(left, len(chunk))])
                left -= len(chunk)
                n += 1
        os.utime(path, (OLD_TIME, OLD_TIME))


CASES = {
    # name: (builder, quick?)
    "1": (lambda r: make_small_tree(r, 1, 1), True),
    "500": (lambda r: make_small_tree(r, 500, 2), True),
    "5000": (lambda r: make_small_tree(r, 5000, 3), True),
    "50000": (lambda r: make_small_tree(r, 50000, 4), False),
    "200x1M": (lambda r: make_big_tree(r, 200, 1 << 20, 5), True),
    "1G": (lambda r: make_big_tree(r, 1, 1 << 30, 6), False),
}


PROBE = None  # bench/process_probe, which starts each measured program
LIMIT = None  # bench/limit_install


def call(argv, stdout=None, **kwargs):
    """Runs a command to its end in a process group of its own; returns its
    standard output when `stdout` is subprocess.PIPE. Whatever stops the
    benchmark meanwhile (an exception, Ctrl-C, SIGTERM) kills the whole group,
    the measured program under the probe and gzip under a shell included,
    so that nothing goes on writing into the directories the cleanup removes."""
    process = subprocess.Popen(argv, stdout=stdout, start_new_session=True, **kwargs)
    try:
        out, _ = process.communicate()
    except BaseException:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        raise
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, argv)
    return out


def run(argv, cwd=None, env=None):
    """Runs one process; returns (seconds, peak RSS in KiB, exit status,
    user seconds, system seconds)."""
    probe = [PROBE] + (["-C", cwd] if cwd is not None else []) + argv
    out = call(probe, stdout=subprocess.PIPE, env=env).split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3]), float(out[4])


def mount_of(path):
    """(file system type, source) of the mount that holds `path`."""
    dev = os.stat(path).st_dev
    want = "%d:%d" % (os.major(dev), os.minor(dev))
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[2] == want:
                rest = fields[fields.index("-") + 1:]
                return rest[0], rest[1]
    return "", ""


def journal_note(path):
    """A warning when `path` is on an ext4 without a journal, else ""."""
    fstype, source = mount_of(path)
    if fstype != "ext4":
        return ""
    if os.path.isdir("/proc/fs/jbd2/%s-8" % os.path.basename(os.path.realpath(source))):
        return ""
    return ("WARNING: %s is on an ext4 without a journal (%s): deleting and recreating entries makes "
            "creates slower and slower there; these figures are unreliable. Run as root for a "
            "journaled loop image." % (path, source))


class LoopImage:
    """An ext4 image with a journal, mounted through a loop device; removed
    by close() however the run ends."""

    def __init__(self, size):
        self.dir = tempfile.mkdtemp(prefix="qrw5-process-bench-fs-")
        self.image = os.path.join(self.dir, "fs.img")
        self.mount = os.path.join(self.dir, "mnt")
        self.mounted = False
        try:
            os.makedirs(self.mount)
            call(["truncate", "-s", str(size), self.image])
            call(["mkfs.ext4", "-q", "-F", "-O", "has_journal", self.image])
            call(["mount", "-o", "loop", self.image, self.mount])
            self.mounted = True
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.mounted:
            for attempt in range(20):
                if subprocess.run(["umount", self.mount]).returncode == 0:
                    self.mounted = False
                    break
                time.sleep(0.5)
            if self.mounted:
                # Busy for good: detached now, freed when its last user goes.
                subprocess.run(["umount", "-l", self.mount])
                self.mounted = False
        shutil.rmtree(self.dir, ignore_errors=True)


def tree_blocks(path):
    total = 0
    try:
        with os.scandir(path) as entries:
            for entry in entries:
                try:
                    st = entry.stat(follow_symlinks=False)
                except FileNotFoundError:
                    continue
                total += st.st_blocks * 512
                if entry.is_dir(follow_symlinks=False):
                    total += tree_blocks(entry.path)
    except FileNotFoundError:
        pass
    return total


class Sampler:
    """Peak bytes under a directory, sampled every millisecond or so."""

    def __init__(self, path):
        self.path = path
        self.peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, tree_blocks(self.path))
            time.sleep(0.001)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *unused):
        self.stop.set()
        self.thread.join()
        self.peak = max(self.peak, tree_blocks(self.path))


def fmt_time(values):
    med = statistics.median(values)
    unit, scale = ("s", 1.0) if med >= 1 else ("ms", 1000.0)
    return "%.3g %s (%.3g-%.3g)" % (med * scale, unit, min(values) * scale, max(values) * scale)


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0)


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.setup = os.path.abspath(args.setup)
        self.kitpack = os.path.abspath(args.kitpack)
        self.tar = shutil.which("tar")
        self.sync = shutil.which("sync")
        self.home = os.path.join(self.work, "home")
        self.tmp = os.path.abspath(args.tmpdir) if args.tmpdir else os.path.join(self.work, "tmp")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "TMPDIR": self.tmp,
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }

    def prepare(self, name):
        """Source tree, kit (and checksum unless the normal route), tar files."""
        base = os.path.join(self.work, "case-" + name)
        src = os.path.join(base, "src")
        stamp = os.path.join(base, "ready")
        kitdir = os.path.join(base, "kit")
        if not os.path.exists(stamp):
            shutil.rmtree(base, ignore_errors=True)
            os.makedirs(src)
            print("  preparing %s ..." % name, flush=True)
            CASES[name][0](src)
            os.makedirs(kitdir)
            call([self.kitpack, "create", os.path.join(kitdir, "qrw5.efd"), src], stdout=subprocess.DEVNULL)
            os.rename(os.path.join(kitdir, "qrw5.efd.sha256"), os.path.join(base, "qrw5.efd.sha256"))
            call([self.tar, "-cf", os.path.join(base, "tree.tar"), "-C", src, "."])
            with open(os.path.join(base, "tree.tar.gz"), "wb") as gz:
                call(["gzip", "-6", "-c", os.path.join(base, "tree.tar")], stdout=gz)
            open(stamp, "w").close()
        checksum = os.path.join(kitdir, "qrw5.efd.sha256")
        if self.args.streaming and not os.path.exists(checksum):
            shutil.copy(os.path.join(base, "qrw5.efd.sha256"), checksum)
        if not self.args.streaming and os.path.exists(checksum):
            os.remove(checksum)
        return base

    def target(self, base, what):
        path = os.path.join(base, "out-" + what)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def setup_run(self, base, target, program=None):
        argv = [program or self.setup, "usecwd", "-S", "-D" + target]
        return run(argv, cwd=os.path.join(base, "kit"), env=self.env)

    def older_target(self, base, old_tar):
        """An empty re-install target filled with the older copy of the tree."""
        target = self.target(base, "re")
        os.makedirs(target)
        call([self.tar, "-xf", old_tar, "-C", target])
        return target

    def tar_run(self, base, target, gz):
        # The target may already hold a tree for tar to extract over.
        os.makedirs(target, exist_ok=True)
        archive = os.path.join(base, "tree.tar.gz" if gz else "tree.tar")
        return run([self.tar, "-xzf" if gz else "-xf", archive, "-C", target], env=self.env)

    def tar_sync_run(self, base, target):
        # The installer makes its result durable before it exits; tar does
        # not. This is tar followed by a flush of the target's file system
        # (syncfs), the like-for-like figure.
        extracted = self.tar_run(base, target, True)
        synced = run([self.sync, "-f", target], env=self.env)
        return (extracted[0] + synced[0], max(extracted[1], synced[1]), extracted[2] or synced[2],
                extracted[3] + synced[3], extracted[4] + synced[4])

    def limit_run(self, base, target, staging):
        argv = [LIMIT] + (["--staging"] if staging else []) + [os.path.join(base, "kit", "qrw5.efd"), target]
        return run(argv, env=self.env)

    def drop_tmp(self):
        for entry in os.listdir(self.tmp):
            p = os.path.join(self.tmp, entry)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)

    def drop_results(self):
        """What the runs left in a kept --work and in a --tmpdir of the
        caller's: the installed targets and the installer's temporary files."""
        for target in glob.glob(os.path.join(glob.escape(self.work), "case-*", "out-*")):
            shutil.rmtree(target, ignore_errors=True)
        if os.path.isdir(self.tmp):
            self.drop_tmp()

    def check(self, label, result):
        if result[2] != 0:
            sys.exit("%s exited with %d" % (label, result[2]))

    def fresh_case(self, name):
        base = self.prepare(name)
        samples = {"setup": [], "limit": [], "staging": [], "tar -xzf": [], "tar -xf": [], "tar -xzf+sync": []}
        if self.args.baseline:
            samples["baseline"] = []
        for r in range(self.args.rounds):
            order = list(samples)
            # Rotate who goes first, so that none always meets a warm cache.
            order = order[r % len(order):] + order[:r % len(order)]
            for who in order:
                target = self.target(base, "fresh")
                os.sync()
                if who == "setup":
                    res = self.setup_run(base, target)
                elif who == "baseline":
                    res = self.setup_run(base, target, os.path.abspath(self.args.baseline))
                elif who == "tar -xzf+sync":
                    res = self.tar_sync_run(base, target)
                elif who in ("limit", "staging"):
                    res = self.limit_run(base, target, who == "staging")
                else:
                    res = self.tar_run(base, target, who == "tar -xzf")
                self.check(who, res)
                samples[who].append(res)
        tmp_peak = self.tmpdir_peak(base)
        shutil.rmtree(os.path.join(base, "out-fresh"), ignore_errors=True)
        return samples, tmp_peak

    def tmpdir_peak(self, base):
        target = self.target(base, "fresh")
        self.drop_tmp()
        with Sampler(self.tmp) as sampler:
            self.check("setup", self.setup_run(base, target))
        return sampler.peak

    def reinstall_case(self):
        """Re-install over an identical tree and over an older copy of it."""
        base = self.prepare(self.args.reinstall_of)
        old_tar = os.path.join(base, "older.tar")
        if not os.path.exists(old_tar):
            older = os.path.join(base, "older")
            shutil.rmtree(older, ignore_errors=True)
            shutil.copytree(os.path.join(base, "src"), older)
            for d, _, files in os.walk(older):
                for f in files:
                    os.utime(os.path.join(d, f), (OLDER_TIME, OLDER_TIME))
            call([self.tar, "-cf", old_tar, "-C", older, "."])
            shutil.rmtree(older)
        samples = {"fresh": [], "identical": [], "older": [], "tar -xzf": [], "tar -xzf over older": [],
                   "staging": [], "limit over older": [], "tar -xzf+sync": []}

        def timed(key, label, fn):
            os.sync()
            res = fn()
            self.check(label, res)
            samples[key].append(res)

        for r in range(self.args.rounds):
            # fresh, then the same again over it (identical)
            target = self.target(base, "re")
            timed("fresh", "setup", lambda: self.setup_run(base, target))
            timed("identical", "setup", lambda: self.setup_run(base, target))
            # over an older copy of every file (each backed up and replaced)
            target = self.older_target(base, old_tar)
            timed("older", "setup", lambda: self.setup_run(base, target))
            target = self.target(base, "re")
            timed("tar -xzf", "tar", lambda: self.tar_run(base, target, True))
            target = self.target(base, "re")
            timed("tar -xzf+sync", "tar", lambda: self.tar_sync_run(base, target))
            target = self.target(base, "re")
            timed("staging", "limit", lambda: self.limit_run(base, target, True))
            target = self.older_target(base, old_tar)
            timed("limit over older", "limit", lambda: self.limit_run(base, target, False))
            # tar over the same older copy: it unlinks each file and writes it anew
            target = self.older_target(base, old_tar)
            timed("tar -xzf over older", "tar", lambda: self.tar_run(base, target, True))
        shutil.rmtree(os.path.join(base, "out-re"), ignore_errors=True)
        return samples

    def main(self):
        names = [n for n, (_, quick) in CASES.items() if quick or not self.args.quick]
        wanted = self.args.only.split(",") if self.args.only else names + ["reinstall"]
        route = "checksum file beside the kit" if self.args.streaming else "no checksum file"
        print("whole-process benchmark, %d rounds, route: %s, TMPDIR %s" % (self.args.rounds, route, self.tmp))
        print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
        rows = []
        for name in names:
            if name not in wanted:
                continue
            samples, tmp_peak = self.fresh_case(name)
            t = {k: [s[0] for s in v] for k, v in samples.items()}
            rss = {k: max(s[1] for s in v) for k, v in samples.items()}
            med = {k: statistics.median(v) for k, v in t.items()}
            rows.append((name, t, rss, med, tmp_peak))
            cpu = {k: (statistics.median([x[3] for x in v]), statistics.median([x[4] for x in v]))
                   for k, v in samples.items()}

            def figure(who):
                return "%s [user %.3g s, sys %.3g s]" % (fmt_time(t[who]), cpu[who][0], cpu[who][1])

            print("%-8s setup %s | TMPDIR peak %s | RSS setup %s, tar -xzf %s" % (
                name, figure("setup"), mib(tmp_peak / 1024.0), mib(rss["setup"]), mib(rss["tar -xzf"])), flush=True)
            for who in ("limit", "staging", "tar -xzf", "tar -xzf+sync", "tar -xf"):
                print("%-8s   %-14s %s" % ("", who, figure(who)), flush=True)
            print("%-8s   setup / staging limit %.2fx (fresh into a new directory), / per-file limit %.2fx, "
                  "/ tar -xzf %.2fx, / tar -xzf+sync %.2fx" % (
                      "", med["setup"] / med["staging"], med["setup"] / med["limit"], med["setup"] / med["tar -xzf"],
                      med["setup"] / med["tar -xzf+sync"]), flush=True)
            if "baseline" in t:
                print("%-8s baseline %-24s = %.2fx tar -xzf; setup/baseline %.2f; RSS baseline %s" % (
                    "", fmt_time(t["baseline"]), med["baseline"] / med["tar -xzf"], med["setup"] / med["baseline"],
                    mib(rss["baseline"])), flush=True)
        if "reinstall" in wanted:
            samples = self.reinstall_case()
            t = {k: [s[0] for s in v] for k, v in samples.items()}
            med = {k: statistics.median(v) for k, v in t.items()}
            cpu = {k: (statistics.median([x[3] for x in v]), statistics.median([x[4] for x in v]))
                   for k, v in samples.items()}

            def figure(who):
                return "%s [user %.3g s, sys %.3g s]" % (fmt_time(t[who]), cpu[who][0], cpu[who][1])

            print("re-install (case %s):" % self.args.reinstall_of)
            for who in ("fresh", "identical", "older", "staging", "limit over older", "tar -xzf", "tar -xzf+sync",
                        "tar -xzf over older"):
                print("  %-20s %s" % (who, figure(who)))
            print("  fresh: %.2fx staging limit, %.2fx tar -xzf, %.2fx tar -xzf+sync" % (
                med["fresh"] / med["staging"], med["fresh"] / med["tar -xzf"], med["fresh"] / med["tar -xzf+sync"]))
            print("  over identical: %.2f of fresh, %.2fx tar -xzf, %.2fx tar -xzf+sync" % (
                med["identical"] / med["fresh"], med["identical"] / med["tar -xzf"],
                med["identical"] / med["tar -xzf+sync"]))
            print("  over older: %.2fx per-file limit, %.2f of fresh, %.2fx tar -xzf over the same older tree, "
                  "%.2fx tar -xzf+sync" % (
                      med["older"] / med["limit over older"], med["older"] / med["fresh"],
                      med["older"] / med["tar -xzf over older"], med["older"] / med["tar -xzf+sync"]), flush=True)
        print("load average at end: %.2f %.2f %.2f" % os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(here), "build")
    parser.add_argument("--setup", default=os.path.join(build, "qrw5-setup"))
    parser.add_argument("--kitpack", default=os.path.join(build, "kitpack"))
    parser.add_argument("--probe", default=os.path.join(build, "process_probe"))
    parser.add_argument("--limit", default=os.path.join(build, "limit_install"))
    parser.add_argument("--no-loop", action="store_true",
                        help="never make a loop image, even as root (the figures are then those of where "
                             "--work or the temporary directory lies)")
    parser.add_argument("--image-size", default="",
                        help="size of the loop image (default 8G with --quick, else 24G; sparse)")
    parser.add_argument("--work", default="",
                        help="trees, kits and targets, the trees and kits kept there for the next run (default: "
                             "a temporary directory, removed at the end)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tmpdir", default="",
                        help="the installer's TMPDIR (default: beside the targets, on their file system; a "
                             "directory on tmpfs shows the usual desktop, where the kit copy is not flushed)")
    parser.add_argument("--quick", action="store_true", help="leave out 50,000 files and 1 GiB")
    parser.add_argument("--only", default="", help="comma-separated cases: 1,500,5000,50000,200x1M,1G,reinstall")
    parser.add_argument("--reinstall-of", default="5000", choices=sorted(CASES),
                        help="the case whose tree the re-install runs over (default 5000)")
    parser.add_argument("--streaming", action="store_true", help="keep qrw5.efd.sha256 beside the kit")
    parser.add_argument("--baseline", default="", help="another qrw5-setup (an older build) timed in the same rounds")
    args = parser.parse_args()
    for tool in (args.setup, args.kitpack, args.probe, args.limit):
        if not os.access(tool, os.X_OK):
            sys.exit("not built: %s" % tool)
    global PROBE, LIMIT
    PROBE = os.path.abspath(args.probe)
    LIMIT = os.path.abspath(args.limit)

    # SIGTERM and SIGHUP end the run as Ctrl-C does, through the cleanup below.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    own_work = not args.work
    loop = None
    bench = None
    work = None
    try:
        if own_work and not args.no_loop and os.geteuid() == 0:
            loop = LoopImage(args.image_size or ("8G" if args.quick else "24G"))
            work = tempfile.mkdtemp(prefix="qrw5-process-bench-", dir=loop.mount)
            print("working on a journaled ext4 loop image (%s)" % loop.image)
        else:
            work = tempfile.mkdtemp(prefix="qrw5-process-bench-") if own_work else os.path.abspath(args.work)
            if os.geteuid() != 0 and own_work:
                print("not root: no journaled loop image; working in %s" % work)
        for where in {work, os.path.abspath(args.tmpdir) if args.tmpdir else work}:
            note = journal_note(where)
            if note:
                print(note, flush=True)
        bench = Bench(args, work)
        bench.main()
    finally:
        # A second signal must not cut the cleanup short.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        if own_work and work is not None:
            shutil.rmtree(work, ignore_errors=True)
        elif bench is not None:
            bench.drop_results()
        if bench is not None and args.tmpdir and os.path.isdir(bench.tmp):
            bench.drop_tmp()
        if loop is not None:
            loop.close()


if __name__ == "__main__":
    main()
