"""Languages and locales: the language from -L or from the locale, the
folder chooser and the message boxes in the chosen language, a Latin-1
locale, and the C locale with UTF-8 names."""

import os
import time

from .kits import DOC_EN, TREE, TREE_LATIN1
from .run import ENTRY
from .support import (CaseFailure, CaseSkipped, EXIT_CANCELLED, EXIT_CANNOT_START, EXIT_FAILED,
                      EXIT_INSTALLED, T_BOX, T_INSTALL, expect, expect_eq, wait_until)
from .texts import TEXT_ACCEPT_CANCEL, TEXT_ACCEPT_CANCEL_DE, TITLE, failure_box, headless_lines
from .tree import (LIST_KEY, STARTER_REL, expect_installed, expect_unchanged, listed_dirs,
                   make_old_target, read_starter, snapshot, write_tree)
from .x11 import transient_for, xdotool

LATIN1 = ("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1")


def on_disk(rel, encoding):
    """The str that names `rel` on disk when the program writes its names in
    `encoding` (Python's own file names are UTF-8 with surrogateescape)."""
    return os.fsdecode(rel.encode(encoding))


def starter_bytes(home):
    path = os.path.join(home, STARTER_REL)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def expect_nothing_at_root(what):
    # A home that is lost must not become the root of the file system.
    for name in ("/.qrw5", "/.Qr", "/tmplts"):
        expect(not os.path.lexists(name), "%s: %s was made" % (what, name))


def case_language(suite):
    """The language from -L or from the locale: window title, and the
    question in German; a -L that names no language, or a second one, is
    refused with a box in the language there is."""
    table = [
        # args, LC_ALL (locale source for localedef), language, the argument
        # refused (None: the wizard starts)
        (("-Lde",), None, "de", None),
        (("/Lde",), None, "de", None),
        (("-lde",), None, "de", None),
        (("/lde",), None, "de", None),
        (("-Lru",), None, "ru", None),
        (("-Lde", "-Lru"), None, "de", "-Lru"),          # the first -L decides
        (("-LRU",), ("de_DE.UTF-8", "de_DE"), "de", "-LRU"),   # case matters
        (("-L",), ("de_DE.UTF-8", "de_DE"), "de", "-L"),
        (("-Lxx",), ("uk_UA.UTF-8", "uk_UA"), "uk", "-Lxx"),
        ((), ("uk_UA.UTF-8", "uk_UA"), "uk", None),
        ((), ("de_DE.UTF-8", "de_DE"), "de", None),
        ((), ("ro", "ro_RO"), "ro", None),           # a locale name of two letters
        ((), ("C", None), "en", None),
        ((), ("POSIX", None), "en", None),
        (("-Lru_RU",), ("C", None), "en", "-Lru_RU"),
    ]
    for args, loc, lang, refused in table:
        label = "lang-%s-%s" % ("_".join(a.strip("-/") for a in args) or "none",
                                loc[0] if loc else "C.UTF-8")
        run = suite.new_run(label)
        try:
            if loc is not None:
                if loc[1] is None:
                    run.env["LC_ALL"] = loc[0]
                else:
                    try:
                        run.use_locale(*loc)
                    except CaseSkipped as e:
                        # The rows that need no generated locale still count.
                        print("    SKIP %s: %s" % (label, e))
                        continue
            run.start(*args)
            if refused is not None:
                run.answer_box(None, "ok", title=TITLE[lang], contains='"%s"' % refused)
                run.finish(EXIT_CANNOT_START)
                expect_eq(snapshot(run.default_target()), None, "the proposed directory")
                continue
            run.wait_main_window(TITLE[lang])
            if "-S" in args:
                time.sleep(2)
                expect_eq(snapshot(run.default_target()), None,
                          "the target: the run must not be silent")
            run.press("Escape")
            expected = {"en": TEXT_ACCEPT_CANCEL, "de": TEXT_ACCEPT_CANCEL_DE}.get(lang)
            run.answer_box(expected, "yes", title=TITLE[lang])
            run.finish(EXIT_CANCELLED)
        except CaseFailure as e:
            raise CaseFailure("qrw5-setup %s with LC_ALL=%s: %s"
                              % (" ".join(args), run.env.get("LC_ALL"), e))

    # German and silent: the failure box speaks German.
    run = suite.new_run("lang-silent-de-failure")
    before = make_old_target(run.default_target(), extra_conflict="zz-sub")
    run.start("-S", "-Lde")
    run.answer_box(None, "ok", title=TITLE["de"], matches=failure_box("Installationsfehler"))
    run.finish(EXIT_FAILED)
    expect_unchanged(before, run.default_target(), "the target")

    # German click-through: the German description is opened.
    run = suite.new_run("lang-de-description")
    target = os.path.join(run.root, "ziel")
    run.start("-Lde")
    run.wait_main_window(TITLE["de"])
    run.click("next")
    run.type_path(target)
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    run.click("next")
    run.finish(EXIT_INSTALLED)
    wait_until(run.xdg_calls, 10, "xdg-open to be called")
    expect_eq(run.xdg_calls(), [[os.path.join(target, "docs/Beschreibung.html")]],
              "xdg-open calls")
    return None


def press_until_closed(run, wid, key, what):
    """Presses `key` in window `wid` and waits for every box to close. A busy
    machine (the sanitizer builds, under ctest -j) can map the folder chooser
    before its buttons take keys; a key that went unanswered for a while is
    pressed once more, as a person would, while the window is still open."""
    for attempt in range(2):
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "--clearmodifiers", key)
        try:
            wait_until(lambda: not run.boxes(), T_BOX / 4 if attempt == 0 else T_BOX,
                       "%s to close on %s" % (what, key), run=run)
            return
        except CaseFailure:
            if attempt == 1 or wid not in [w for w, _ in run.boxes()]:
                raise


def case_dialogs(suite):
    """The folder chooser and the message boxes belong to the wizard window
    (transient for it, under its title) and speak the language of -L whatever
    the locale: the chooser's Open and the question's Yes answer their access
    keys in that language (the chooser's Cancel and Open are the wizard's
    own texts, since GTK lacks some of its languages). The chooser opens at the folder in the path box,
    here the nearest existing one of a path through a hidden folder, which
    Open without a choice gives back."""
    table = [
        # -L, LC_ALL, the chooser's Open, the question's Yes
        ("de", "C.UTF-8", "alt+f", "alt+j"),     # "Ö_ffnen", "_Ja"
        ("de", "C", "alt+f", "alt+j"),
        ("ru", "C", "alt+Cyrillic_er", "alt+Cyrillic_de"),   # "Отк_рыть", "_Да"
        ("ru", "de_DE.UTF-8", "alt+Cyrillic_er", "alt+Cyrillic_de"),
        # "_Mở" shares its key with "Tạo thư _mục": the chooser is cancelled.
        ("vi", "C", None, "alt+c"),              # "_Có"
        # GTK's Georgian catalogue lacks its stock labels: the wizard's own.
        ("ka", "C.UTF-8", "alt+Georgian_xan", "alt+Georgian_don"),   # "გა_ხსნა", "_დიახ"
    ]
    for lang, loc, open_key, yes_key in table:
        label = "dialogs-%s-%s" % (lang, loc)
        run = suite.new_run(label, locale=loc)
        try:
            hidden = os.path.join(run.home, ".versteckt")
            os.makedirs(hidden)
            run.start("-L" + lang)
            run.wait_main_window(TITLE[lang])
            run.click("next")
            run.type_path(hidden + "/neu/tiefer")
            # The browse button, right of the path box.
            run.click((475, ENTRY[1]))
            chooser = run.wait_box(TITLE[lang])
            expect_eq(transient_for(chooser), run.main, "the chooser's WM_TRANSIENT_FOR")
            suite.shot(chooser, label + "-chooser.png")
            press_until_closed(run, chooser, open_key or "Escape", "the chooser")
            expect_eq(run.entry_text(), hidden if open_key else hidden + "/neu/tiefer",
                      "the path box after the chooser")
            run.press("Escape")
            box = run.wait_box(TITLE[lang])
            expect_eq(transient_for(box), run.main, "the question's WM_TRANSIENT_FOR")
            suite.shot(box, label + "-question.png")
            xdotool("windowfocus", "--sync", box)
            xdotool("key", "--clearmodifiers", yes_key)
            run.finish(EXIT_CANCELLED)
        except CaseFailure as e:
            raise CaseFailure("qrw5-setup -L%s with LC_ALL=%s: %s" % (lang, loc, e))
    return None


def case_latin1_proposed(suite):
    """In a Latin-1 locale, a proposed templates directory holding "\u00e4"
    (from a home of that name, and from the starter file's list, whose bytes
    are Latin-1) is shown with its "\u00e4"; Next without typing installs
    into exactly that directory and records it in Latin-1 bytes."""
    for source in ("home", "list"):
        run = suite.new_run("latin1-" + source, kit="latin1",
                            home_name="heim \udce4" if source == "home" else "home")
        run.use_locale(*LATIN1)
        if source == "home":
            target = run.default_target()
        else:
            target = os.path.join(run.root, "Vorlagen \udce4\udcf6")
            os.makedirs(target)
            # The starter file holds the locale's bytes.
            with open(run.write_starter([]), "wb") as f:
                f.write(b"DefaultVersion=8.3\n" + LIST_KEY.encode() + b"=" + os.fsencode(target)
                        + b"\n")
        shown = os.fsencode(target).decode("latin-1")
        run.start()
        run.wait_main_window(TITLE["de"])
        run.click("next")
        expect_eq(run.entry_text(), shown + ("/" if source == "home" else ""),
                  "proposed directory")
        run.click("next")
        wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
                   "the starter file after the installation", run=run)
        run.expect_no_box("after the installation")
        files = {on_disk(rel, "latin-1"): data for rel, data in TREE_LATIN1.items()}
        expect_installed(target, files)
        # Nothing went to a directory without the "\u00e4".
        parent = os.path.dirname(target)
        expect_eq(sorted(os.listdir(parent)), [os.path.basename(target)]
                  if source == "home" else sorted(["app", "cwd", "fakebin", "home", "tmp",
                                                   "stdout.txt", "stderr.txt",
                                                   os.path.basename(target)]),
                  "entries beside the target")
        lines = starter_bytes(run.home).split(b"\n")
        expect_eq([l for l in lines if l.startswith(LIST_KEY.encode())],
                  [LIST_KEY.encode() + b"=" + os.fsencode(target)],
                  "the starter file's list, in Latin-1 bytes")
        if source == "list":
            expect(b"DefaultVersion=8.3" in lines, "other keys lost: %r" % lines)
        run.click("next")
        run.finish(EXIT_INSTALLED)
        wait_until(run.xdg_calls, 10, "xdg-open to be called")
        expect_eq(run.xdg_calls(), [[os.path.join(target, DOC_EN)]], "xdg-open calls")
    return None


def case_c_locale_home(suite):
    """LC_ALL=C with a home named in UTF-8 ("h\u00f6m\u00e9"): the proposed
    directory and the starter file are under that home, the kit's non-ASCII
    names are installed in UTF-8. A home that is not UTF-8 either refuses
    the start with status 2 and its name, and nothing is made anywhere."""
    run = suite.new_run("c-home", locale="C", home_name="h\u00f6m\u00e9")
    run.start()
    run.wait_main_window()
    run.click("next")
    expect_eq(run.entry_text(), run.default_target() + "/", "proposed directory")
    run.click("next")
    wait_until(lambda: listed_dirs(read_starter(run.home)), T_INSTALL,
               "the starter file after the installation", run=run)
    run.expect_no_box("after the installation")
    expect_installed(run.default_target(), TREE)
    expect_eq(starter_bytes(run.home),
              (LIST_KEY + "=" + run.default_target() + "\n").encode(), "the starter file")
    run.click("next")
    run.finish(EXIT_INSTALLED)
    wait_until(run.xdg_calls, 10, "xdg-open to be called")
    expect_eq(run.xdg_calls(), [[os.path.join(run.default_target(), DOC_EN)]], "xdg-open calls")
    expect_nothing_at_root("a UTF-8 home in the C locale")

    home_text = ("The home folder \"%s\" cannot be used: it cannot be found, or its name is "
                 "not valid in the character encoding of the locale. Nothing was installed. "
                 "Start the installation program in a locale whose encoding matches the file "
                 "names (for example, a UTF-8 locale).")
    for headless in (True, False):
        run = suite.new_run("c-bad-home-%s" % ("headless" if headless else "display"),
                            locale="C", home_name="h\udcf6m\udce9")
        shown = os.path.join(run.root, "h\ufffdm\ufffd")
        if headless:
            run.headless()
            run.start("-S")
            run.finish(EXIT_CANNOT_START)
            run.expect_stderr([home_text % shown])
        else:
            run.start()
            run.expect_refused_start(home_text % shown, "for a home that cannot be named")
        expect_eq(sorted(os.listdir(run.home)), [], "the home")
        expect_eq(sorted(os.listdir(run.cwd)), [], "files made in the working directory")
        expect_nothing_at_root("a home that is not UTF-8")
    return None


def case_c_locale_kit(suite):
    """A kit with non-ASCII names under LC_ALL=C, without a display and with
    one (silent): installed with UTF-8 names, the lines in English."""
    for headless in (True, False):
        run = suite.new_run("c-kit-%s" % ("headless" if headless else "display"), locale="C")
        # Only the kit's names are non-ASCII in the first run; the second
        # names its target in UTF-8 as well.
        target = os.path.join(run.root, "Ziel" if headless else "Ziel \u00e4\u0448")
        if headless:
            run.headless()
        run.start("-S", "-D" + target)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        if headless:
            run.expect_stderr(headless_lines("en", "installed"))
        expect_installed(target, TREE)
        expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
        expect_nothing_at_root("a kit in the C locale")
    return None


# Names with characters above U+FFFF: each is a surrogate pair in the kit.
TREE_ASTRAL = {
    "emoji-\U0001F600.cfg": b"smile\n",
    "\U0001D11E music/\U00010348 \U0010FFFD.txt": b"music\n",
    "plain.cfg": b"plain\n",
}


def case_astral_names(suite):
    """A kit whose names hold characters above U+FFFF, installed without a
    display into a directory named with one, in a UTF-8 locale and in the C
    locale: every name on disk is the one packed, none another character."""
    kit = os.path.join(suite.workdir, "kit-astral.efd")
    if not os.path.exists(kit):
        tree = os.path.join(suite.workdir, "tree-astral")
        write_tree(tree, TREE_ASTRAL)
        suite.pack(kit, tree, ["en,Astral,Vendor,emoji-\U0001F600.cfg"])
    for locale in ("C.UTF-8", "C"):
        run = suite.new_run("astral-%s" % locale, kit=kit, locale=locale)
        target = os.path.join(run.root, "Ziel \U0001F600")
        run.headless()
        run.start("-S", "-D" + target)
        run.finish(EXIT_INSTALLED, timeout=T_INSTALL)
        expect_installed(target, TREE_ASTRAL)
        on_disk_names = sorted(os.path.relpath(os.path.join(d, f), target)
                               for d, _, files in os.walk(target) for f in files)
        expect_eq(on_disk_names, sorted(TREE_ASTRAL), "the files installed in %s" % locale)
        expect_eq(listed_dirs(read_starter(run.home)), [target], "directories in the starter file")
    return None


# The word that heads the synopsis of --help, and a word of the explanations
# under it, in each language.
HELP_HEADS = {
    "en": ("Usage:", "templates directory"),
    "ru": ("\u0418\u0441\u043f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u043d\u0438\u0435:", "\u043a\u0430\u0442\u0430\u043b\u043e\u0433"),
    "uk": ("\u0412\u0438\u043a\u043e\u0440\u0438\u0441\u0442\u0430\u043d\u043d\u044f:", "\u043a\u0430\u0442\u0430\u043b\u043e\u0433"),
    "lv": ("Lieto\u0161ana:", "katalog"),
    "lt": ("Naudojimas:", "katalog"),
    "bg": ("\u0423\u043f\u043e\u0442\u0440\u0435\u0431\u0430:", "\u043a\u0430\u0442\u0430\u043b\u043e\u0433"),
    "de": ("Aufruf:", "Vorlagenverzeichnis"),
    "ro": ("Utilizare:", "catalog"),
    "ka": ("\u10d2\u10d0\u10db\u10dd\u10e7\u10d4\u10dc\u10d4\u10d1\u10d0:", "\u10d9\u10d0\u10e2\u10d0\u10da\u10dd\u10d2"),
    "kk": ("\u049a\u043e\u043b\u0434\u0430\u043d\u044b\u043b\u0443\u044b:", "\u043a\u0430\u0442\u0430\u043b\u043e\u0433"),
    "vi": ("C\u00e1ch d\u00f9ng:", "th\u01b0 m\u1ee5c"),
    "tr": ("Kullan\u0131m:", "klas\u00f6r"),
}


def case_help_languages(suite):
    """--help wholly in the interface language, from -L or from the locale:
    the synopsis headed in that language, its lines within 79 columns and
    each further one under the first option, then the explanations; no
    English heading outside English."""
    rows = [(("-L" + code, "--help"), None, code) for code in HELP_HEADS]
    rows.append((("--help",), ("de_DE.UTF-8", "de_DE"), "de"))
    for args, loc, lang in rows:
        run = suite.new_run("help-%s-%s" % (lang, "locale" if loc else "option"), kit=None).headless()
        if loc is not None:
            try:
                run.use_locale(*loc)
            except CaseSkipped as e:
                print("    SKIP --help from the locale: %s" % e)
                continue
        run.start(*args)
        run.finish(0, timeout=30)
        with open(run.stdout_path, "rb") as f:
            text = f.read().decode("utf-8")
        head, explanation = HELP_HEADS[lang]
        try:
            synopsis = text.split("\n\n", 1)[0].split("\n")
            prefix = head + " qrw5-setup "
            expect(synopsis[0].startswith(prefix + "[usecwd] [--kit "), "the first line: %r" % synopsis[0])
            expect(len(synopsis) > 1, "the synopsis is one line of %d" % len(synopsis[0]))
            for line in synopsis:
                expect(len(line) <= 79, "a line of %d characters: %r" % (len(line), line))
            for line in synopsis[1:]:
                expect(line.startswith(" " * len(prefix) + "["), "not under the first option: %r" % line)
            options = " ".join(synopsis)
            for option in ("[--version]", "[--undo[=N]]", "[-S | --unattended]", "[--keep-history N]"):
                expect(option in options, "%s missing from the synopsis" % option)
            expect(explanation in text.split("\n\n", 1)[1], "the explanations are not in %s" % lang)
            if lang != "en":
                expect("Usage" not in text and "Exit status" not in text, "English in the %s help" % lang)
        except CaseFailure as e:
            raise CaseFailure("qrw5-setup %s:\n%s\n%s" % (" ".join(args), text, e))
    return None
