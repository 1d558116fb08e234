#!/usr/bin/env python3
"""Runs a command under an X server of its own: a fresh Xvfb that chose its
display number itself, torn down when the command ends.

  with_xvfb.py [--screen WxHxD] COMMAND [ARGUMENT]...

Xvfb is started with -displayfd: it takes the first display number that is
free, claiming it through its lock file in /tmp, and writes the number once
it accepts connections. So any number of these may start at the same moment
(ctest -j, another build's tests) without two of them taking one display.
The server accepts only clients that know its cookie (XAUTHORITY, a file of
this run's own), listens on no TCP port, and does not reset when its last
client leaves: a program that connects right after another one left finds
the same server, not one in the middle of a reset.

The command gets DISPLAY and XAUTHORITY, and the exit status of the command
is this program's (128 + N when signal N ended it). SIGTERM and SIGHUP are
passed on to the command; SIGINT, which a terminal sends to both, is left to
the command. Xvfb is ended when the command has ended, and also (through the
parent-death signal) if this program is killed outright. When Xvfb cannot
start, its own messages are printed and the status is 1.
"""

import ctypes
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1024x768x24"
# Xvfb writes its number within a fraction of a second; this is for a
# machine that is very busy (sanitizer builds under ctest -j).
T_START = 30
PR_SET_PDEATHSIG = 1
# Looked up before any fork: the child calls it between fork and exec.
_prctl = ctypes.CDLL(None, use_errno=True).prctl


def fail(message, log=None):
    print("with_xvfb: %s" % message, file=sys.stderr, flush=True)
    if log and os.path.exists(log):
        with open(log, "rb") as f:
            text = f.read().decode(errors="replace").strip()
        if text:
            print("with_xvfb: what Xvfb said:\n%s" % text, file=sys.stderr, flush=True)
    return 1


def end_with_parent(parent):
    """In the child, before Xvfb runs: SIGTERM when this program dies, also
    when it died before this call."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def xauth(authfile, display, cookie):
    done = subprocess.run(["xauth", "-q", "-f", authfile, "add", display, ".", cookie],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise OSError("xauth add %s failed: %s" % (display, done.stderr.strip()))


def read_display(fd, server, deadline):
    """The display number Xvfb writes to `fd`, or None if it ended or
    wrote nothing in time."""
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if not ready:
            if server.poll() is not None:
                return None
            continue
        chunk = os.read(fd, 64)
        if not chunk:  # Xvfb ended (its end of the pipe closed)
            return None
        data += chunk
    number = data.strip()
    return number.decode() if number.isdigit() else None


def stop(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main(argv):
    screen = SCREEN
    if argv[:1] == ["--screen"] and len(argv) > 1:
        screen, argv = argv[1], argv[2:]
    if not argv or argv[0].startswith("-"):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        return fail("Xvfb is not installed (Debian package xvfb)")
    if shutil.which("xauth") is None:
        return fail("xauth is not installed (Debian package xauth)")

    private = tempfile.mkdtemp(prefix="qrw5-xvfb-")
    authfile = os.path.join(private, "Xauthority")
    log = os.path.join(private, "xvfb.log")
    server = None
    me = os.getpid()
    try:
        # The server loads every cookie of its file, whatever display the
        # entry names; the client looks up its display's own entry, added
        # once the number is known.
        cookie = secrets.token_hex(16)
        xauth(authfile, ":0", cookie)
        read_end, write_end = os.pipe()
        with open(log, "wb") as out:
            server = subprocess.Popen(
                [xvfb, "-displayfd", str(write_end), "-auth", authfile, "-nolisten", "tcp",
                 "-noreset", "-screen", "0", screen],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                pass_fds=(write_end,), preexec_fn=lambda: end_with_parent(me))
        os.close(write_end)
        try:
            number = read_display(read_end, server, time.monotonic() + T_START)
        finally:
            os.close(read_end)
        if number is None:
            stop(server)
            return fail("Xvfb did not start (status %s)" % server.returncode, log)
        display = ":" + number
        xauth(authfile, display, cookie)

        env = dict(os.environ, DISPLAY=display, XAUTHORITY=authfile)
        try:
            child = subprocess.Popen(argv, env=env)
        except OSError as e:
            return fail("cannot run %s: %s" % (argv[0], e))

        def pass_on(signum, _frame):
            if child.poll() is None:
                child.send_signal(signum)
        # Only now: the command started with the ordinary handling of each.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, pass_on)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        status = child.wait()
        return 128 - status if status < 0 else status
    except OSError as e:
        return fail(str(e), log)
    finally:
        if server is not None:
            stop(server)
        shutil.rmtree(private, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
