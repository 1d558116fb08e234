"""X11 for the cases: the PRIMARY selection (how the texts of message boxes
and of the path entry are read back, with a few calls into libX11 through
ctypes), the window manager's close request, a window's WM_TRANSIENT_FOR,
and xdotool, which clicks and types as a person would."""

import ctypes
import ctypes.util
import os
import re
import subprocess
import time

from .support import CaseFailure


class XDisplay:
    SELECTION_NOTIFY = 31
    CLIENT_MESSAGE = 33

    class _SelectionEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                    ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                    ("time", ctypes.c_ulong)]

    class _ClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    def __init__(self):
        name = ctypes.util.find_library("X11")
        if not name:
            raise CaseFailure("libX11 not found")
        x = ctypes.CDLL(name)
        vp, ul, i, ui, l = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_long
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [vp]
        x.XInternAtom.restype = ul
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, i]
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XCreateSimpleWindow.restype = ul
        x.XCreateSimpleWindow.argtypes = [vp, ul, i, i, ui, ui, ui, ul, ul]
        x.XDestroyWindow.argtypes = [vp, ul]
        x.XConvertSelection.argtypes = [vp, ul, ul, ul, ul, ul]
        x.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
        x.XPending.argtypes = [vp]
        x.XNextEvent.argtypes = [vp, vp]
        x.XFlush.argtypes = [vp]
        x.XSync.argtypes = [vp, i]
        x.XSendEvent.argtypes = [vp, ul, i, l, vp]
        x.XGetWindowProperty.argtypes = [
            vp, ul, ul, l, l, i, ul, ctypes.POINTER(ul), ctypes.POINTER(i),
            ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(vp)]
        x.XFree.argtypes = [vp]
        self.x = x
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise CaseFailure("cannot open the X display %r" % os.environ.get("DISPLAY"))
        self.root = x.XDefaultRootWindow(self.d)
        self.own = x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.primary = x.XInternAtom(self.d, b"PRIMARY", 0)
        self.utf8 = x.XInternAtom(self.d, b"UTF8_STRING", 0)
        self.prop = x.XInternAtom(self.d, b"QRW5_E2E_SELECTION", 0)
        self.protocols = x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        self.delete_window = x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)

    def close(self):
        if self.d:
            self.x.XDestroyWindow(self.d, self.own)
            self.x.XCloseDisplay(self.d)
            self.d = None

    def clear_primary(self):
        # Nobody owns it afterwards, so a stale text cannot be read back.
        self.x.XSetSelectionOwner(self.d, self.primary, 0, 0)
        self.x.XSync(self.d, 0)

    def read_primary(self, timeout=3.0):
        """The PRIMARY selection as text, or None when nobody owns it."""
        x, d = self.x, self.d
        x.XConvertSelection(d, self.primary, self.utf8, self.prop, self.own, 0)
        x.XFlush(d)
        event = (ctypes.c_long * 24)()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not x.XPending(d):
                time.sleep(0.01)
                continue
            x.XNextEvent(d, event)
            if event[0] & 0xFFFFFFFF != self.SELECTION_NOTIFY:
                continue
            sel = ctypes.cast(event, ctypes.POINTER(self._SelectionEvent)).contents
            if sel.property == 0:
                return None
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            x.XGetWindowProperty(d, self.own, self.prop, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                                 ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                 ctypes.byref(data))
            if not data.value:
                return ""
            raw = ctypes.string_at(data.value, count.value)
            x.XFree(data)
            return raw.decode("utf-8", "replace")
        raise CaseFailure("no answer to a request for the PRIMARY selection")

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        ev = self._ClientMessageEvent()
        ev.type = self.CLIENT_MESSAGE
        ev.window = window
        ev.message_type = self.protocols
        ev.format = 32
        ev.l[0] = self.delete_window
        ev.l[1] = 0
        union = (ctypes.c_long * 24)()
        ctypes.memmove(union, ctypes.byref(ev), ctypes.sizeof(ev))
        self.x.XSendEvent(self.d, window, 0, 0, union)
        self.x.XSync(self.d, 0)


def xdotool(*args, timeout=15, check=True):
    try:
        done = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                              timeout=timeout, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        raise CaseFailure("xdotool %s did not return within %ss" % (" ".join(map(str, args)), timeout))
    if check and done.returncode != 0:
        raise CaseFailure("xdotool %s failed: %s" % (" ".join(map(str, args)), done.stderr.strip()))
    return done.stdout


def transient_for(wid):
    """The window that the window `wid` is transient for (WM_TRANSIENT_FOR),
    or None."""
    try:
        done = subprocess.run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], capture_output=True,
                              text=True, timeout=15)
    except FileNotFoundError:
        raise CaseFailure("xprop is not installed (Debian package x11-utils)")
    found = re.search(r"window id # (0x[0-9a-fA-F]+)", done.stdout)
    return int(found.group(1), 16) if found else None
