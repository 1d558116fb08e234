"""What a screen reader meets: the wizard walked over AT-SPI, page by page,
in English, German and Georgian, with the keyboard alone. Every control that
takes the focus or can be operated has a name with a word in it, and in
German and Georgian not the English one: the message boxes, the folder
chooser's buttons and the pages' own controls alike.

The program gets GTK's accessibility modules (gail, atk-bridge) and a
session bus of the case's own; the walk reads the accessible tree the way
an assistive technology does (python3-pyatspi)."""

import os
import subprocess
import sys
import time

from .support import (CaseFailure, EXIT_FAILED, EXIT_INSTALLED, SETTLE, T_BOX, T_INSTALL, expect,
                      wait_until)
from .run import plant_conflict
from .texts import TITLE
from .tree import listed_dirs, make_old_target, read_starter
from .x11 import xdotool

T_ACCESSIBLE = 30
LANGS = ("en", "de", "ka")
# The access keys of the folder button ("B_rowse…", "_Durchsuchen…", "_დათვალიერება…").
# The chooser's Cancel and Open as a screen reader names them.
CHOOSER = {"en": ("Cancel", "Open"), "de": ("Abbrechen", "\u00d6ffnen"),
           "ka": ("\u10d2\u10d0\u10e3\u10e5\u10db\u10d4\u10d1\u10d0", "\u10d2\u10d0\u10ee\u10e1\u10dc\u10d0")}
BROWSE_KEY = {"en": "alt+r", "de": "alt+d", "ka": "alt+Georgian_don"}


def session_bus(suite):
    """A session bus for this case alone, its address put into this
    process's environment (for pyatspi) and returned for the program's."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    address = daemon.stdout.readline().decode().strip()

    def stop():
        daemon.terminate()
        daemon.wait(timeout=10)
    suite.cleanup_later(stop, "stop the session bus")
    if not address:
        raise CaseFailure("dbus-daemon gave no address (package dbus)")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return address


def import_pyatspi():
    """pyatspi, after the bus address is set (it reads it as it is
    imported). The Debian packages (python3-pyatspi, python3-gi) install
    where the system's Python looks; a Python of another installation of
    the same version loads them from there."""
    try:
        import pyatspi
        return pyatspi
    except ImportError:
        pass
    system = "/usr/lib/python3/dist-packages"
    if os.path.isdir(system) and system not in sys.path:
        sys.path.append(system)
    try:
        import pyatspi
        return pyatspi
    except ImportError as e:
        raise CaseFailure("python3-pyatspi is needed (scripts/install-deps.sh test): %s" % e)


def has_word(text):
    return any(c.isalpha() for c in text or "")


class Walker:
    def __init__(self, pyatspi, pid):
        self.pyatspi = pyatspi
        self.pid = pid

    def app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        return None

    def controls(self, window_name=None):
        """(role, name) of every showing control of the program's windows
        (of the window named `window_name` only, when given): what takes
        the focus or offers an action."""
        app = self.app()
        if app is None:
            return None
        found = []
        S = self.pyatspi

        def visit(node, depth):
            if node is None or depth > 40:
                return
            try:
                states = node.getState()
                if not states.contains(S.STATE_SHOWING):
                    return
                role = node.getRoleName()
                actions = 0
                try:
                    actions = node.queryAction().nActions
                except NotImplementedError:
                    pass
                if (states.contains(S.STATE_FOCUSABLE) or actions > 0) and node.getRole() not in (
                        S.ROLE_FRAME, S.ROLE_DIALOG, S.ROLE_ALERT, S.ROLE_FILE_CHOOSER):
                    found.append((role, node.name or ""))
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception:  # a widget destroyed under the walk
                return

        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is None:
                continue
            if window_name is not None and window.name != window_name:
                continue
            visit(window, 0)
        return found

    def windows(self):
        """(role, name) of the program's showing windows."""
        app = self.app()
        if app is None:
            return []
        out = []
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            try:
                if w is not None and w.getState().contains(self.pyatspi.STATE_SHOWING):
                    out.append((w.getRoleName(), w.name or ""))
            except Exception:
                continue
        return out


def walk(walker, what, names, lang, english, window_name=None):
    """Checks the controls shown now and records their names under `what`."""
    def look():
        found = walker.controls(window_name)
        return found if found else None
    found = wait_until(look, T_ACCESSIBLE, "the accessible controls of %s" % what, poll=0.5)
    names[what] = found
    for role, name in found:
        expect(has_word(name), "%s (%s): a %s named %r, no word" % (what, lang, role, name))
        if english is not None and not name.startswith(("/", "~")):
            expect(name not in english.get(what, ()) or (role, name) in OWN_NAMES,
                   "%s (%s): a %s named %r, the English name" % (what, lang, role, name))


# Names that are the same word in English and in the language checked: the
# wizard's German OK button is "OK" too.
OWN_NAMES = {("push button", "OK")}


def start(suite, label, lang, address, kit="normal", prepare=None):
    run = suite.new_run(label, kit=kit)
    if prepare is not None:
        prepare(run)
    run.env.pop("NO_AT_BRIDGE", None)
    run.env["GTK_MODULES"] = "gail:atk-bridge"
    run.env["DBUS_SESSION_BUS_ADDRESS"] = address
    run.start("-L" + lang)
    run.wait_main_window(TITLE[lang])
    return run


def case_accessible_names(suite):
    """Every page, the question on Cancel, the folder chooser, the error box
    and the error page, walked over AT-SPI in three languages."""
    suite.display()
    address = session_bus(suite)
    pyatspi = import_pyatspi()
    english = None
    for lang in LANGS:
        names = {}
        other = english if lang != "en" else None
        # A run through: welcome, the question, directory, chooser,
        # progress, success.
        run = start(suite, "a11y-%s" % lang, lang, address, kit="slow")
        walker = Walker(pyatspi, run.proc.pid)
        walk(walker, "welcome", names, lang, other, TITLE[lang])
        run.press("Escape")
        box = run.wait_box(TITLE[lang])
        boxes = wait_until(lambda: [w for w in walker.windows() if w[0] == "alert"] or None,
                           T_ACCESSIBLE, "the question as an alert")
        names["question box"] = boxes
        for role, name in boxes:
            expect(has_word(name) and name != TITLE[lang], "the question is announced as %r" % name)
            if other is not None:
                expect(name not in other["question box"],
                       "the question is announced in English: %r" % name)
        walk(walker, "question", names, lang, other, boxes[0][1])
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not run.boxes(), T_BOX, "the question to close", run=run)
        run.press("Return")
        time.sleep(SETTLE)
        walk(walker, "directory", names, lang, other, TITLE[lang])
        # The folder chooser from the keyboard: the folder button's key.
        run.press(BROWSE_KEY[lang])
        chooser = run.wait_box(TITLE[lang])
        time.sleep(SETTLE)
        buttons = wait_until(lambda: [n for r, n in (walker.controls() or []) if r == "push button"] or None,
                             T_ACCESSIBLE, "the chooser's buttons")
        names["chooser"] = buttons
        # GTK's own parts of the chooser (its path bar's arrows) are left
        # aside; its Cancel and Open are the wizard's.
        expect(CHOOSER[lang][0] in buttons and CHOOSER[lang][1] in buttons,
               "the chooser (%s): buttons %r" % (lang, buttons))
        if other is not None:
            for name in ("Cancel", "Open"):
                expect(name not in buttons, "the chooser (%s): a button named %r" % (lang, name))
        xdotool("windowfocus", "--sync", chooser)
        xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not run.boxes(), T_BOX, "the chooser to close", run=run)
        target = os.path.join(run.root, "ziel")
        run.type_path(target)
        run.press("Return")
        try:
            wait_until(lambda: "%" in (walker.windows() or [("", "")])[0][1] or None, 10,
                       "the progress in the title")
            walk(walker, "progress", names, lang, other, None)
        except CaseFailure:
            print("    the installation ended before the progress page could be walked")
        wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                   "the starter file after the installation", run=run)
        time.sleep(SETTLE)
        walk(walker, "success", names, lang, other, TITLE[lang])
        run.press("Return")  # Finish
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)

        # A failing run: the error box and the error page.
        # The folder passes the path page's look; another program's file
        # comes in its way during the copy.
        def conflicting(run):
            target = os.path.join(run.root, "target")
            make_old_target(target)
            plant_conflict(run, target)
        run = start(suite, "a11y-%s-failure" % lang, lang, address, prepare=conflicting)
        walker = Walker(pyatspi, run.proc.pid)
        target = os.path.join(run.root, "target")
        run.press("Return")
        run.type_path(target)
        run.press("Return")
        box = run.wait_box(TITLE[lang])
        boxes = wait_until(lambda: [w for w in walker.windows() if w[0] == "alert"] or None,
                           T_ACCESSIBLE, "the error box as an alert")
        names["error box"] = boxes
        if other is not None:
            for role, name in boxes:
                expect(name not in other["error box"],
                       "the error box is announced in English: %r" % name)
        walk(walker, "error box", names, lang, other, boxes[0][1])
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Return")
        wait_until(lambda: not run.boxes(), T_BOX, "the error box to close", run=run)
        time.sleep(SETTLE)
        walk(walker, "error", names, lang, other, TITLE[lang])
        run.press("Return")
        run.finish(EXIT_FAILED)
        if lang == "en":
            english = {what: [n if isinstance(n, str) else n[1] for n in found]
                       for what, found in names.items()}
        print("    %s: %s" % (lang, names))
    return None
