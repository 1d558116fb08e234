"""One start of the program: its private HOME, TMPDIR and copy of the
program next to its kit, a stand-in xdg-open that records what it was
asked to open, and what a person does with the wizard's windows. Also the
hold: a run made to wait, through the crash shim, at a chosen point."""

import os
import re
import shlex
import shutil
import subprocess
import time

from .support import (CaseFailure, CaseSkipped, EXIT_CANNOT_START, GTK_LEAKS_SUPP, GTK_MODULE,
                      SETTLE, T_BOX, T_EXIT, T_INSTALL, T_WINDOW, expect, expect_all, expect_eq,
                      wait_until)
from .texts import Like, TITLE, log_lines
from .tree import DEFAULT_TARGET_REL
from .x11 import xdotool

WINDOW_SIZE = (500, 360)
# Centres of the widgets, relative to the wizard window.
BUTTON = {"back": (270, 335), "next": (350, 335), "cancel": (450, 335)}
ENTRY = (310, 290)
CHECKBOX = (180, 180)


class Run:
    """One start of the program with a private HOME, TMPDIR and copy of the
    program. `kit` is a kit file, or bytes to write as the kit, or None for no
    kit at all; `kit_in_cwd` puts it into the working directory instead of
    next to the program."""

    def __init__(self, suite, name, kit="normal", kit_in_cwd=False, locale="C.UTF-8",
                 home_name="home", tmpfs_size=None):
        self.suite = suite
        self.name = name
        self.root = os.path.join(suite.workdir, name)
        self.home = os.path.join(self.root, home_name)
        self.tmp = os.path.join(self.root, "tmp")
        self.appdir = os.path.join(self.root, "app")
        self.cwd = os.path.join(self.root, "cwd")
        self.fakebin = os.path.join(self.root, "fakebin")
        self.xdg_log = os.path.join(self.root, "xdg-open.log")
        self.mounted = False
        for d in (self.home, self.tmp, self.appdir, self.cwd, self.fakebin):
            os.makedirs(d)
        self.program = os.path.join(self.appdir, "qrw5-setup")
        shutil.copy2(suite.program, self.program)
        shutil.copy2(suite.module, os.path.join(self.appdir, GTK_MODULE))
        if kit is not None:
            where = os.path.join(self.cwd if kit_in_cwd else self.appdir, "qrw5.efd")
            if isinstance(kit, bytes):
                with open(where, "wb") as f:
                    f.write(kit)
            else:
                # A name of the suite's kits, or the path of a kit file.
                shutil.copyfile(kit if os.path.isabs(kit) else suite.kit(kit), where)
        with open(os.path.join(self.fakebin, "xdg-open"), "w") as f:
            # One record per call: the number of arguments, then each
            # argument ended by a NUL byte.
            f.write("#!/bin/sh\nlog=%s\nprintf '%%s\\n' \"$#\" >> \"$log\"\n"
                    "printf '%%s\\0' \"$@\" >> \"$log\"\n" % shlex.quote(self.xdg_log))
        os.chmod(os.path.join(self.fakebin, "xdg-open"), 0o755)

        env = {k: v for k, v in os.environ.items()
               if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "LOCPATH")
               and not k.startswith("XDG_")}
        env["HOME"] = self.home
        env["TMPDIR"] = self.tmp
        env["PATH"] = self.fakebin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        env["NO_AT_BRIDGE"] = "1"
        # In sanitizer builds LeakSanitizer checks the wizard too, with the
        # GUI tests' suppressions (fontconfig's process-long caches and one
        # name GTK's folder chooser loses), matched against whole stacks:
        # the fast unwinder stops in GLib, which keeps no frame pointers.
        env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0:fast_unwind_on_malloc=0" % GTK_LEAKS_SUPP)
        if locale is not None:
            env["LC_ALL"] = locale
        self.env = env
        self.proc = None
        self.main = None
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        # Last, so that nothing after it can fail and leave the mount behind
        # a run that the suite does not know of.
        if tmpfs_size:
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % tmpfs_size,
                                   "qrw5-e2e", self.tmp], capture_output=True, text=True, timeout=30)
            if done.returncode != 0:
                raise CaseSkipped("cannot mount a small tmpfs as TMPDIR (%s); needs root and "
                                  "permission to mount" % done.stderr.strip())
            self.mounted = True

    # -- the program ------------------------------------------------------
    def headless(self):
        """No display for the program, whatever the driver runs under."""
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        return self

    def use_locale(self, name, source, charmap="UTF-8"):
        locpath = self.suite.locale(name, source, charmap)
        self.env["LC_ALL"] = name
        if locpath:
            self.env["LOCPATH"] = locpath

    def shim(self, **settings):
        """Preloads the crash shim with these settings (QRW5_SHIM_<NAME>)."""
        self.env["LD_PRELOAD"] = self.suite.shim_path()
        for key, value in settings.items():
            self.env["QRW5_SHIM_" + key.upper()] = str(value)
        # In a sanitizer build the shim is loaded before the sanitizer's
        # runtime, which must be told that this is fine.
        asan = self.env.get("ASAN_OPTIONS")
        self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return self

    def unshim(self):
        for key in [k for k in self.env if k.startswith("QRW5_SHIM_")] + ["LD_PRELOAD"]:
            self.env.pop(key, None)
        return self

    def start(self, *args, stderr=None, wrapper=()):
        """Starts the program; `stderr` is a descriptor to use instead of the
        run's file (a terminal); `wrapper` a command that execs it (prlimit)."""
        print("    run %s: %sqrw5-setup %s" % (self.name, " ".join(list(wrapper) + [""]),
                                             " ".join(args)), flush=True)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(list(wrapper) + [self.program] + list(args),
                                         cwd=self.cwd, env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err if stderr is None else stderr,
                                         start_new_session=True)
        return self

    def expect_stderr(self, lines, encoding="utf-8"):
        """Standard error is exactly these lines, in this encoding (progress
        lines aside, see log_lines); a Like stands for any line that its
        pattern matches whole."""
        with open(self.stderr_path, "rb") as f:
            data = f.read()
        # Every line's bytes must be in the encoding: a strict decode.
        try:
            got = log_lines(data.decode(encoding))
        except UnicodeDecodeError:
            got = None
        wanted = list(lines)
        ok = got is not None and len(got) == len(wanted) and all(
            (re.fullmatch(want.pattern, line) is not None) if isinstance(want, Like) else want == line
            for want, line in zip(wanted, got))
        if not ok:
            raise CaseFailure("standard error:\n  expected %r\n  got      %r" % (wanted, data))

    def expect_stderr_match(self, patterns):
        """Standard error is one line for each regular expression, matching
        it whole (progress lines aside)."""
        lines = log_lines(self.stderr_text())
        ok = len(lines) == len(patterns) and all(
            re.fullmatch(p, line) is not None for p, line in zip(patterns, lines))
        if not ok:
            raise CaseFailure("standard error:\n  expected lines like %r\n  got %r" % (patterns, lines))

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 9)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def wait_exit(self, timeout=T_EXIT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise CaseFailure("the program did not end within %ss (killed)" % timeout)

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def finish(self, expected_status, timeout=T_EXIT):
        """The end of every run: the exit status, an empty temporary
        directory, and no sanitizer or GTK complaint."""
        status = self.wait_exit(timeout)
        expect_eq(status, expected_status, "exit status")
        self.expect_clean_end()

    def settle(self, expected_status, *checks, timeout=T_EXIT):
        """The end of a run that met a fault: the exit status, each check,
        then what finish() checks; all are tried, so that one failure does
        not hide the others."""
        status = self.wait_exit(timeout)
        expect_all(lambda: expect_eq(status, expected_status, "exit status"), *checks,
                   self.expect_clean_end)

    def expect_clean_end(self):
        left = sorted(os.listdir(self.tmp))
        expect(not left, "left in TMPDIR after the run: %s" % left)
        err = self.stderr_text()
        for sign in ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer",
                     "-CRITICAL **", "LeakSanitizer"):
            expect(sign not in err, "the program printed %r:\n%s" % (sign, err[-3000:]))

    def cleanup(self, passed):
        self.kill()
        if self.mounted:
            if subprocess.run(["umount", self.tmp], capture_output=True, timeout=30).returncode:
                subprocess.run(["umount", "-l", self.tmp], capture_output=True, timeout=30)
            self.mounted = False
        if passed and not self.suite.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- windows ----------------------------------------------------------
    def windows(self):
        """The program's visible windows: list of (id, title, (w, h))."""
        if self.proc is None or self.proc.poll() is not None:
            return []
        out = xdotool("search", "--onlyvisible", "--pid", self.proc.pid, check=False)
        result = []
        for line in out.split():
            wid = int(line)
            title = xdotool("getwindowname", wid, check=False).strip()
            geometry = xdotool("getwindowgeometry", wid, check=False)
            size = None
            for part in geometry.split():
                if "x" in part and part.replace("x", "").isdigit():
                    w, h = part.split("x")
                    size = (int(w), int(h))
            if size is not None:
                result.append((wid, title, size))
        return result

    def wait_main_window(self, title=TITLE["en"], timeout=T_WINDOW):
        def find():
            for wid, name, size in self.windows():
                if size == WINDOW_SIZE:
                    return (wid, name)
            return None
        wid, name = wait_until(find, timeout, "the wizard window", run=self)
        expect_eq(name, title, "window title")
        self.main = wid
        time.sleep(SETTLE)
        return wid

    def boxes(self):
        # The wizard window is known by its size also where no step has
        # waited for it (silent runs).
        return [(wid, title) for wid, title, size in self.windows()
                if wid != self.main and size != WINDOW_SIZE]

    def wait_box(self, title=TITLE["en"], timeout=T_BOX):
        found = wait_until(self.boxes, timeout, "a message box", run=self)
        expect_eq(len(found), 1, "number of message boxes")
        wid, name = found[0]
        expect_eq(name, title, "message box title")
        time.sleep(SETTLE)
        return wid

    def box_text(self, wid):
        x = self.suite.display()
        x.clear_primary()
        xdotool("windowfocus", "--sync", wid)
        # From the first button back to the message label, which selects
        # its whole text.
        xdotool("key", "--clearmodifiers", "shift+Tab")
        return wait_until(lambda: x.read_primary(), 5, "the message box text")

    def answer_box(self, expected_text=None, choice="ok", title=TITLE["en"], contains=None, matches=None):
        """Waits for the one message box, checks its title and text, answers it
        (ok, no: the first button; yes: the second; anything else: those keys,
        an access key or Escape) and waits until it is gone. Returns its
        text."""
        wid = self.wait_box(title)
        text = self.box_text(wid)
        if expected_text is not None:
            expect_eq(text, expected_text, "message box text")
        if contains is not None:
            expect(contains in text, "message box text %r lacks %r" % (text, contains))
        if matches is not None:
            expect(re.fullmatch(matches, text) is not None,
                   "message box text %r is not like %r" % (text, matches))
        keys = {"ok": ["Tab", "Return"], "no": ["Tab", "Return"],
                "yes": ["Tab", "Tab", "Return"]}.get(choice, [choice])
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "--clearmodifiers", "--delay", "80", *keys)
        wait_until(lambda: wid not in [w for w, _t in self.boxes()] or self.proc.poll() is not None,
                   T_BOX, "the message box to close")
        time.sleep(SETTLE)
        return text

    def expect_refused_start(self, expected_text, why, matches=None):
        """A start refused before any wizard window: one box with
        `expected_text`, answered, then status 2."""
        self.wait_box()
        expect(all(size != WINDOW_SIZE for _w, _t, size in self.windows()),
               "a wizard window is shown " + why)
        self.answer_box(expected_text, "ok", matches=matches)
        self.finish(EXIT_CANNOT_START)

    def expect_no_box(self, what):
        found = self.boxes()
        expect(not found, "%s: unexpected message box %s" % (what, found))

    def expect_running(self, what):
        expect(self.proc.poll() is None, "%s: the program ended with status %s"
               % (what, self.proc.returncode))

    # -- person's actions -------------------------------------------------
    def click(self, button, settle=True):
        x, y = BUTTON[button] if button in BUTTON else button
        xdotool("mousemove", "--window", self.main, x, y, "click", "1")
        if settle:
            time.sleep(SETTLE)

    def click_both(self, first, second):
        """Two clicks in one go: the second is queued before the wizard has
        handled the first."""
        (x1, y1), (x2, y2) = BUTTON[first], BUTTON[second]
        xdotool("mousemove", "--window", self.main, x1, y1, "click", "1",
                "mousemove", "--window", self.main, x2, y2, "click", "1")

    def click_and_press(self, button, key):
        xdotool("windowfocus", "--sync", self.main)
        x, y = BUTTON[button]
        xdotool("mousemove", "--window", self.main, x, y, "click", "1",
                "key", "--clearmodifiers", key)

    def press(self, *keys):
        xdotool("windowfocus", "--sync", self.main)
        xdotool("key", "--clearmodifiers", *keys)
        time.sleep(SETTLE)

    def close_window(self):
        self.suite.display().request_close(self.main)
        time.sleep(SETTLE)

    def entry_text(self, wait=3.0):
        """What the path entry holds (None when it is empty: an empty entry
        selects nothing, so this waits `wait` seconds for a text first)."""
        x = self.suite.display()
        x.clear_primary()
        self.click(ENTRY, settle=False)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        deadline = time.monotonic() + wait
        while True:
            text = x.read_primary()
            if text is not None or time.monotonic() > deadline:
                return text
            time.sleep(0.1)

    def type_path(self, text):
        self.click(ENTRY)
        xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        if text:
            xdotool("type", "--clearmodifiers", "--delay", "15", text, timeout=60)
        time.sleep(SETTLE)
        expect_eq(self.entry_text(wait=3.0 if text else 1.0), text or None,
                  "the path entry after typing")

    def shot(self, name):
        self.suite.shot(self.main, name)

    # -- results ----------------------------------------------------------
    def xdg_calls(self):
        if not os.path.exists(self.xdg_log):
            return []
        with open(self.xdg_log, "rb") as f:
            data = f.read()
        calls = []
        while data:
            count, _, data = data.partition(b"\n")
            args = []
            for _ in range(int(count)):
                arg, _, data = data.partition(b"\0")
                args.append(arg.decode("utf-8", "surrogateescape"))
            calls.append(args)
        return calls

    def default_target(self):
        return os.path.join(self.home, DEFAULT_TARGET_REL)

    def write_starter(self, lines, base=False):
        path = os.path.join(self.home, ".Qr", "qrestartt" if base else "qrestart", "qrestart.cfg")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write("".join(line + "\n" for line in lines).encode())
        return path


def hold_at(run, target, rel):
    """Makes the run wait, through the crash shim, when it comes to replace
    the user's older file `rel` (as it moves it to its backup), until
    release_hold. Copying runs at about a gigabyte a second, faster than a
    person (or a test) may get to a click; a held run is as slow as needed on
    any disk."""
    run.hold_file = os.path.join(run.root, "hold")
    run.shim(hold_on=os.path.join(target, rel), hold_file=run.hold_file)


def plant_conflict(run, target, after="a-first.cfg"):
    """Makes a file appear at zz-sub in `target`, where the kit needs a
    folder, as the run replaces the user's older `after` (through the crash
    shim): another program's doing, which the path page's look before the run
    cannot foresee, so that the run fails at its last entry. Returns the
    planted path."""
    planted = os.path.join(target, "zz-sub")
    run.shim(plant_on=os.path.join(target, after), plant_path=planted,
             plant_text="a file where the kit wants a folder\n")
    return planted


def temporary_prefix(directory, number):
    """The beginning of the name under which a run writes the `number`th file
    it writes (from 0), in `directory`: a fixed short name, followed by the
    run's tag."""
    return os.path.join(directory, ".w5mv-%d-" % number)


def release_hold(run, timeout, settled):
    """Lets a run held by hold_at go on once it is held there. Gives up when
    settled() says it will not come to it. Returns whether it was held."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not settled():
        if os.path.exists(run.hold_file):
            os.remove(run.hold_file)
            return True
        time.sleep(0.01)
    return False


def wait_at_hold(run, what):
    """Waits until the run is held where hold_at asked."""
    wait_until(lambda: os.path.exists(run.hold_file), T_INSTALL, what, poll=0.01, run=run)
