"""What the program shows and writes: window titles, the texts of its
message boxes, the lines of a run without a display in the two languages
the cases use, and the shapes of lines that differ from run to run."""

import re

TITLE = {
    "en": "Installing configuration",
    "de": "Konfiguration wird installiert",
    "uk": "Установка конфігурації",
    "ru": "Установка конфигурации",
    "ro": "Instalarea configuraţiei",
    "ka": "კონფიგურაციის დაყენება",
    "vi": "Cài đặt cấu hình",
}
TEXT_EMPTY_TARGET = ('The path to the template directory is empty. Enter the full path of a directory, '
                     'starting with "/", or with "~/" for your home folder.')
TEXT_ACCEPT_CANCEL = "Do you really want to cancel installation?"
TEXT_ACCEPT_CANCEL_DE = "Soll die Installation wirklich abgebrochen werden?"
TEXT_NOSOURCE = "Distribution kit file {kit} not found."
TEXT_NOSPACE = "Insufficient space available in the directory {dir}."
TEXT_DAMAGED = ("Distribution kit file qrw5.efd corrupted or not designed for this "
                "installation program.")
TEXT_INSTALL_ERROR = "Installation error"
# The question before a run replaces templates the person changed, with
# their names in place of the %s.
TEXT_CHANGED = ("You have changed these templates since the last installation, and the "
                "distribution kit has newer versions of them:\n\n%s\n\nReplace them with the "
                "kit's versions, or keep yours as they are?")
# The description could not be opened after Finish: no xdg-open, or one
# that failed (the document, then its status).
TEXT_NOVIEWER = ("The description %s cannot be opened: no program for opening documents (xdg-open) "
                 "was found. Open the file with a program of your choice.")
TEXT_VIEWER_FAILED = ("The description %s could not be opened: the program for opening documents "
                      "(xdg-open) ended with status %d. Open the file with a program of your choice.")
TEXT_RELATIVE_TARGET = ('The templates directory must be a full path, starting with "/", or '
                        'with "~/" for your home folder.')


class Like:
    """A line of output known by its shape: what failed and why names a
    path and the system's reason, which differ from run to run."""

    def __init__(self, pattern):
        self.pattern = pattern

    def __repr__(self):
        return "Like(%r)" % self.pattern


def failure_line(lang="en"):
    """A failure on a console: one line, the worker's message, the full path
    of what failed and the reason."""
    return Like(re.escape(TEXTS[lang]["install_error"] + ": /") + r".*\S: \S.*")


def failure_box(title):
    """A failure box: the worker's message, then the file (shortened to fit,
    its name whole) and the reason."""
    return re.escape(title) + r"\n\S.*"


def text_nosource(kit, lang="en"):
    """The kit was not found: the text names where it was looked for."""
    return TEXTS[lang]["nosource"].format(kit=kit)


def nospace_pattern(directory, lang="en"):
    """Too little space in `directory`: the text names it and the sizes."""
    return re.escape(TEXTS[lang]["nospace"].format(dir=directory)) + " " + TEXTS[lang]["sizes"]


def text_nochecksum(kit):
    return ("The checksum file %s.sha256 was not found, and --require-checksum asks for one: "
            "nothing was installed." % kit)


def text_mismatch(kit):
    return ("The distribution kit %s does not match its checksum file %s.sha256: the kit was "
            "changed or damaged after the checksum was made, or the checksum file is another "
            "kit's or holds no checksum. Nothing was installed." % (kit, kit))


def text_badarg(arg):
    return ('Unknown argument "%s": nothing was installed. Run qrw5-setup --help to see '
            'the options.' % arg)


# The lines of a run without a display, in the two languages the cases use.
TEXTS = {
    "en": {
        "welcome": "Welcome to the product installation program ",
        "installing": "Installing into the template directory {dir}...",
        "success": "Configuration installed successfully.",
        "up_to_date": "The templates in {dir} were already up to date ({kept} files): nothing was "
                      "copied.",
        "install_error": TEXT_INSTALL_ERROR,
        "error_finish": "The installation failed. The template directory is as it was before.",
        "cancelled": "Installation cancelled. The template directory is as it was before.",
        "nosource": TEXT_NOSOURCE,
        "damaged": TEXT_DAMAGED,
        "nospace": TEXT_NOSPACE,
        "sizes": r"(?:> )?\d+(?:[.,]\d)? [kMGT]?B needed, \d+(?:[.,]\d)? [kMGT]?B free\.",
        "empty_target": TEXT_EMPTY_TARGET,
        "nodisplay": "No graphical display available. Run the installation program on a "
                     "display, or with -S for an unattended installation.",
        "nogui": "The graphical interface cannot be loaded (",
        "nomodule": "The graphical interface cannot be loaded: its module qrw5-setup-gtk.so was not "
                    "found (looked in: ",
        "normal": "Demo Product (Demo Vendor).",
        "slow": "Slow Product (Slow Vendor).",
    },
    "de": {
        "welcome": "Willkommen beim Installationsprogramm des Produkts ",
        "installing": "Installation in das Vorlagenverzeichnis {dir}...",
        "success": "Konfiguration erfolgreich installiert.",
        "up_to_date": "Die Vorlagen in {dir} waren bereits aktuell ({kept} Dateien): Es wurde "
                      "nichts kopiert.",
        "install_error": "Installationsfehler",
        "error_finish": "Die Installation ist fehlgeschlagen. Das Vorlagenverzeichnis ist wieder so, "
                        "wie es vorher war.",
        "cancelled": "Die Installation wurde abgebrochen. Das Vorlagenverzeichnis ist wieder so, "
                     "wie es vorher war.",
        "nosource": "Installationsdatei {kit} wurde nicht gefunden.",
        "damaged": "Die Installationsdatei qrw5.efd ist besch\u00e4digt oder f\u00fcr dieses "
                   "Installationsprogramm nicht vorgesehen.",
        "nospace": "Nicht gen\u00fcgend Speicherplatz im Verzeichnis {dir}.",
        "sizes": r"Ben\u00f6tigt: (?:> )?\d+(?:[.,]\d)? [kMGT]?B, frei: \d+(?:[.,]\d)? [kMGT]?B\.",
        "empty_target": "Der Pfad zum Vorlagenverzeichnis ist leer. Geben Sie den vollst\u00e4ndigen "
                        "Pfad eines Verzeichnisses an, beginnend mit \"/\" oder mit \"~/\" f\u00fcr Ihr "
                        "Home-Verzeichnis.",
        "nodisplay": "Keine grafische Anzeige verf\u00fcgbar. Starten Sie das "
                     "Installationsprogramm auf einer Anzeige oder mit -S f\u00fcr eine "
                     "unbeaufsichtigte Installation.",
        "nogui": "Die grafische Oberfl\u00e4che kann nicht geladen werden (",
        "nomodule": "Die grafische Oberfl\u00e4che kann nicht geladen werden: ihr Modul "
                    "qrw5-setup-gtk.so wurde nicht gefunden (gesucht in: ",
        "normal": "Demoprodukt \u00dc (Beispiel GmbH).",
        # The slow kit describes itself in English only: its names are
        # taken from there.
        "slow": "Slow Product (Slow Vendor).",
    },
}
LANGS = ("en", "de")

# The summary line that ends every run without a display, with its three
# counts (copied, replaced, up to date).
SUMMARY = {
    "en": r"Files copied: (\d+), replaced: (\d+), already up to date: (\d+)\.",
    "de": r"Dateien kopiert: (\d+), ersetzt: (\d+), bereits aktuell: (\d+)\.",
}
# Where a summary line stands in the expected lines: expect_stderr takes any
# summary of the languages for it (the counts are checked by case_machine).
SUMMARY_LINE = "<summary>"
# A progress line in a log: the percentage, then the text.
PROGRESS_LINE = r"[ \d]{2}\d% .*"


def log_lines(text):
    """The lines of standard error as expect_stderr compares them: progress
    lines left out (case_machine checks them), a summary line as
    SUMMARY_LINE."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for line in lines:
        if re.fullmatch(PROGRESS_LINE, line):
            continue
        if any(re.fullmatch(p, line) for p in SUMMARY.values()):
            line = SUMMARY_LINE
        out.append(line)
    return out


def installing_line(lang, target=None):
    """The line that starts the copy: the templates directory, the given
    one (a full path without a final "/"), or any for None."""
    t = TEXTS[lang]["installing"]
    if target is not None:
        return t.format(dir=target.rstrip("/") or "/")
    head, tail = t.split("{dir}")
    return Like(re.escape(head) + "/.*" + re.escape(tail))


def headless_lines(lang, outcome, kit="normal", target=None):
    """What a run without a display writes for an outcome; `target` the
    directory it names (None: any)."""
    t = TEXTS[lang]
    started = [t["welcome"] + t[kit], installing_line(lang, target)]
    return {
        "installed": started + [t["success"], SUMMARY_LINE],
        "failed": started + [failure_line(lang), t["error_finish"], SUMMARY_LINE],
        "cancelled": started + [t["cancelled"], SUMMARY_LINE],
    }[outcome]


def fault_lines(outcome):
    """What a run without a display writes for an outcome of a fault kit."""
    t = TEXTS["en"]
    started = [t["welcome"] + "Fault Product (Fault Vendor).", installing_line("en")]
    return {"installed": started + [t["success"], SUMMARY_LINE],
            "failed": started + [failure_line(), t["error_finish"], SUMMARY_LINE]}[outcome]
