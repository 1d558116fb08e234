"""The suite: the tools under test, the kits and locales made once for all
the runs of a case, the runs themselves, and what a case leaves to undo
(processes, mounts, immutable flags)."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from .kits import (KIT_LANGS, KIT_LANGS_LATIN1, KIT_MTIME, ONEBIG_NAME, SLOW_FILES, TREE, TREE_LATIN1,
                   copy_route_kit)
from .run import Run
from .support import CaseFailure, CaseSkipped, FUSE_FS, GTK_MODULE
from .tree import set_tree_times, unmount, write_tree
from .x11 import XDisplay


class Suite:
    def __init__(self, args):
        self.program = os.path.abspath(args.program)
        # The graphical front end is a module that the program loads from
        # its own directory: an installed program comes with it.
        self.module = os.path.join(os.path.dirname(self.program), GTK_MODULE)
        self.kitpack = os.path.abspath(args.kitpack)
        self.shim = os.path.abspath(args.shim) if args.shim else None
        self.keep = args.keep
        self.shots = os.path.abspath(args.shots) if args.shots else None
        if args.workdir:
            os.makedirs(args.workdir, exist_ok=True)
        self.workdir = tempfile.mkdtemp(prefix="qrw5-e2e-", dir=args.workdir)
        self.kits = {}
        self.locpath = None
        self.locales = {}
        self.x = None
        self.counter = 0
        self.runs = []
        self.cleanups = []  # (function, what) to undo at the end of the case, last first

    def display(self):
        if self.x is None:
            if not os.environ.get("DISPLAY"):
                raise CaseFailure("no DISPLAY: run under xvfb-run")
            if not shutil.which("xdotool"):
                raise CaseFailure("xdotool is not installed")
            self.x = XDisplay()
        return self.x

    def close(self, all_passed):
        if self.x is not None:
            self.x.close()
        if all_passed and not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            print("work files kept in %s" % self.workdir)

    def kit_env(self):
        env = dict(os.environ)
        env["LC_ALL"] = "C.UTF-8"
        return env

    def pack(self, out, tree, langs=()):
        cmd = [self.kitpack, "create", out, tree]
        for lang in langs:
            cmd += ["--lang", lang]
        done = subprocess.run(cmd, capture_output=True, timeout=300, env=self.kit_env())
        if done.returncode != 0:
            raise CaseFailure("kitpack create failed: %s" % done.stderr.decode(errors="replace"))

    def kit(self, name):
        """A kit file, made once: "normal" from TREE, "slow" with SLOW_FILES
        big files, "big" (its data out of table order, so that it takes the
        temporary copy) and "small" of incompressible bytes for the space
        check."""
        if os.path.isabs(name):
            return name  # a kit file made by a case itself
        if name in self.kits:
            return self.kits[name]
        tree = os.path.join(self.workdir, "tree-" + name)
        out = os.path.join(self.workdir, "kit-%s.efd" % name)
        rng = random.Random(5)
        if name == "normal":
            write_tree(tree, TREE)
            self.pack(out, tree, KIT_LANGS)
        elif name == "slow":
            # Repeated random blocks: deflate packs them quickly into a small
            # kit, and the copy of 200 MiB still takes a while.
            os.makedirs(tree)
            with open(os.path.join(tree, "a-old.cfg"), "wb") as f:
                f.write(b"new version\n")
            for i in range(SLOW_FILES):
                sub = os.path.join(tree, "d%03d" % (i // 20))
                os.makedirs(sub, exist_ok=True)
                with open(os.path.join(sub, "f%03d.bin" % i), "wb") as f:
                    f.write(rng.randbytes(4096) * 256)
            set_tree_times(tree, KIT_MTIME)
            self.pack(out, tree, ["en,Slow Product,Slow Vendor,a-old.cfg"])
        elif name == "onebig":
            # One file of 48 MiB, written in chunks of 1 MiB.
            os.makedirs(tree)
            with open(os.path.join(tree, ONEBIG_NAME), "wb") as f:
                f.write(rng.randbytes(4096) * (48 * 256))
            set_tree_times(tree, KIT_MTIME)
            self.pack(out, tree, ["en,One Big,Vendor,"])
        elif name == "latin1":
            write_tree(tree, TREE_LATIN1)
            self.pack(out, tree, KIT_LANGS_LATIN1)
        elif name == "big":
            # Data out of table order: the one route that still needs room
            # in TMPDIR (a kit in table order never puts anything there).
            copy_route_kit(out, "Space", [("noise.bin", rng.randbytes(600 * 1024), 600 * 1024),
                                          ("a-first.cfg", b"first=1\n", 8)])
        elif name == "small":
            os.makedirs(tree)
            with open(os.path.join(tree, "noise.bin"), "wb") as f:
                f.write(rng.randbytes(150 * 1024))
            set_tree_times(tree, KIT_MTIME)
            self.pack(out, tree, ["en,Space,Vendor,"])
        else:
            raise ValueError(name)
        self.kits[name] = out
        return out

    def locale(self, name, source, charmap="UTF-8"):
        """LC_ALL value and LOCPATH for a locale, generated privately with
        localedef when the system lacks it."""
        if name in self.locales:
            return self.locales[name]
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                              errors="replace").stdout.split()
        normal = name.replace("UTF-8", "utf8")
        if name in have or normal in have:
            self.locales[name] = None
            return None
        if not shutil.which("localedef"):
            raise CaseSkipped("localedef is missing (Debian package locales): cannot make %s" % name)
        if self.locpath is None:
            self.locpath = os.path.join(self.workdir, "locales")
            os.makedirs(self.locpath)
        out = os.path.join(self.locpath, name)
        subprocess.run(["localedef", "-c", "-i", source, "-f", charmap, out],
                       capture_output=True, timeout=120)
        if not os.path.exists(os.path.join(out, "LC_CTYPE")):
            raise CaseSkipped("localedef could not make the locale %s (package locales?)" % name)
        self.locales[name] = self.locpath
        return self.locpath

    def new_run(self, name, **kwargs):
        self.counter += 1
        run = Run(self, "%02d-%s" % (self.counter, name), **kwargs)
        self.runs.append(run)
        return run

    def end_case(self, passed):
        """Ends what the runs of a case left (processes, mounts, immutable
        flags); their files go when the case passed."""
        runs, self.runs = self.runs, []
        for run in runs:
            run.kill()
        cleanups, self.cleanups = self.cleanups, []
        for fn, what in reversed(cleanups):
            try:
                fn()
            except Exception as e:  # the others must still be undone
                print("    could not %s: %s" % (what, e))
        for run in runs:
            run.cleanup(passed)
        return runs

    def forget(self, run):
        """Removes the files of a run that passed before the case ends (the
        sweeps make many)."""
        run.cleanup(True)
        self.runs.remove(run)

    def cleanup_later(self, fn, what):
        self.cleanups.append((fn, what))

    def shim_path(self):
        if not self.shim:
            raise CaseFailure("this case needs --shim (the built qrw5_crash_shim.so)")
        return self.shim

    def mount(self, options, mountpoint, what, source=None, register=True):
        """mount OPTIONS [SOURCE] MOUNTPOINT, unmounted when the case ends;
        skips the case when mounting is not allowed here."""
        cmd = ["mount"] + options + ([source] if source else []) + [mountpoint]
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise CaseSkipped("cannot mount %s (%s): needs root and permission to mount"
                              % (what, done.stderr.strip()))
        if register:
            self.cleanup_later(lambda: unmount(mountpoint), "unmount " + mountpoint)

    def mount_case_insensitive(self, backing, mountpoint, other_inodes=False):
        """The case-insensitive FUSE file system over `backing` at
        `mountpoint`, until the case ends; skips the case without FUSE.
        `other_inodes`: its listing gives other inode numbers than a status
        read does, as some network and FAT drivers do."""
        if not os.path.exists("/dev/fuse"):
            raise CaseSkipped("FUSE is not available here (no /dev/fuse)")
        os.makedirs(mountpoint, exist_ok=True)
        log_path = mountpoint.rstrip("/") + ".fuse.log"
        with open(log_path, "wb") as log:
            env = dict(os.environ)
            if other_inodes:
                env["QRW5_CI_FUSE_OTHER_INODES"] = "1"
            proc = subprocess.Popen([sys.executable, FUSE_FS, backing, mountpoint],
                                    stdin=subprocess.DEVNULL, stdout=log, env=env,
                                    stderr=subprocess.STDOUT, start_new_session=True)

        def stop():
            # Also when the file system died: its mount point then fails every
            # call and no longer counts as a mount.
            unmount(mountpoint)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
        self.cleanup_later(stop, "unmount the case-insensitive file system " + mountpoint)
        deadline = time.monotonic() + 20
        while not os.path.ismount(mountpoint):
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(log_path, "rb") as f:
                    why = f.read().decode(errors="replace").strip().splitlines()
                raise CaseSkipped("FUSE is not available: the case-insensitive file system did "
                                  "not mount (%s; needs the packages python3-fusepy and fuse3)"
                                  % (why[-1] if why else "no message"))
            time.sleep(0.05)

    def shot(self, window, name):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        out = os.path.join(self.shots, name)
        subprocess.run(["import", "-window", str(window), out], capture_output=True, timeout=30)
        print("    screenshot %s" % out)
