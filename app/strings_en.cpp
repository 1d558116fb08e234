// English (en), LangIdType 3: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Carries the full key set, 111 pairs, and is the table of kLangDefault. The language codes listed
// in IDS_HELP follow LangIdType order, from ru (1) to tr (12), and match the twelve kLanguage_
// objects of string_tables.h. In IDS_CHANGED_QUESTION the %s sits between blank lines
// (\n\n%s\n\n), so the inserted text stands as its own paragraph. IDS_SUCCESS_COUNTS breaks its
// line after the directory. An underscore before a letter in button, label and menu texts, as in
// "_Back" and "Cu_t", is part of the stored bytes, as in the German table; the Bulgarian texts
// have none.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Installing configuration"},
    {"IDS_WIZARD_BACK", "< _Back"},
    {"IDS_WIZARD_NEXT", "_Next >"},
    {"IDS_WIZARD_FINISH", "_Finish"},
    {"IDS_WIZARD_CANCEL", "_Cancel"},
    {"IDS_ACCEPT_CANCEL", "Do you really want to cancel installation?"},
    {"IDS_WELCOME_TITLE", "Welcome to the product installation program"},
    {"IDS_DEFPRODUCT", "<Product>"},
    {"IDS_DEFPROVIDER", "<Vendor>"},
    {"IDS_DESTINATION_PROMPT", "Specify path to template directory. The installation program will install templates and configuration files to the specified directory."},
    {"IDS_TEMPLATE_CATALOG", "_Template directory:"},
    {"IDS_SETUP_EMPTYTARGET", "The path to the template directory is empty. Enter the full path of a directory, starting with \"/\", or with \"~/\" for your home folder."},
    {"IDS_PREPARECOPY", "Preparing to copy..."},
    {"IDS_PROGRESS_START", "Files being copied..."},
    {"IDS_INSTALL_FINISH", "Copying complete..."},
    {"IDS_INSTALL_ERROR", "Installation error"},
    {"IDS_SUCCESS_FINISH", "Configuration installed successfully."},
    {"IDS_SUCCESS_OPENDESCR", "_Open description of distribution package"},
    {"IDS_ERROR_FINISH", "The installation failed. The template directory is as it was before."},
    {"IDS_ERROR_FINISH_PARTLY", "The installation failed. Not every file could be put back: the ones that could not are kept in the folder %s."},
    {"IDS_ERROR_NOSOURCE", "Distribution kit file qrw5.efd not found."},
    {"IDS_ERROR_NOSPACE", "Insufficient space available in the directory Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Distribution kit file qrw5.efd corrupted or not designed for this installation program."},
    {"IDS_ERROR_NOCHECKSUM", "The checksum file %s was not found, and --require-checksum asks for one: nothing was installed."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "The distribution kit %s does not match its checksum file %s: the kit was changed or damaged after the checksum was made, or the checksum file is another kit's or holds no checksum. Nothing was installed."},
    {"IDS_ERROR_NODISPLAY", "No graphical display available. Run the installation program on a display, or with -S for an unattended installation."},
    {"IDS_ERROR_NOGUI", "The graphical interface cannot be loaded (%s). Install the GTK 2 libraries, or run the installation program with -S for an unattended installation."},
    {"IDS_ERROR_NOMODULE", "The graphical interface cannot be loaded: its module %s was not found (looked in: %s). Copy it along with the installation program, or run the installation program with -S for an unattended installation."},
    {"IDS_ERROR_BADARG", "Unknown argument \"%s\": nothing was installed. Run qrw5-setup --help to see the options."},
    {"IDS_ERROR_RELATIVETARGET", "The templates directory must be a full path, starting with \"/\", or with \"~/\" for your home folder."},
    {"IDS_ERROR_BADHOME", "The home folder \"%s\" cannot be used: it cannot be found, or its name is not valid in the character encoding of the locale. Nothing was installed. Start the installation program in a locale whose encoding matches the file names (for example, a UTF-8 locale)."},
    {"IDS_ERROR_BADFOLDER", "The folder \"%s\" cannot be used: its name is not valid in the character encoding of the locale. Choose another folder."},
    {"IDS_BUTTON_YES", "_Yes"},
    {"IDS_BUTTON_NO", "_No"},
    {"IDS_BUTTON_OK", "_OK"},
    {"IDS_HELP",
     "Installs the configuration templates of the kit qrw5.efd, found next to\n"
     "this program (or in the working directory with \"usecwd\" as the first\n"
     "argument), into a templates directory.\n"
     "\n"
     "  usecwd         look for qrw5.efd in the working directory\n"
     "  --kit PATH     install the kit PATH instead of qrw5.efd (relative to the\n"
     "                 working directory), checked against PATH.sha256 beside it;\n"
     "                 -n and --verify read it too\n"
     "  -S             silent: install into the proposed directory without\n"
     "                 asking; without a display the installation runs without\n"
     "                 any window and reports on standard error\n"
     "  --unattended   for scripts and fleets: install as -S does, but never open a\n"
     "                 window or wait for anyone, whatever the display\n"
     "  -DDIR, -D DIR  install into DIR instead of the proposed directory: a full\n"
     "                 path, or one starting with ~/\n"
     "  -LCODE         interface language: ru uk en lv lt bg de ro ka kk vi tr\n"
     "                 (otherwise taken from the locale, else English)\n"
     "  --mode OCTAL   the permission bits of the files the run makes new (0644:\n"
     "                 readable for all) instead of 0660 less the umask; a file it\n"
     "                 replaces keeps its own\n"
     "  --require-checksum\n"
     "                 refuse a kit without its checksum file qrw5.efd.sha256\n"
     "                 (a kit with one beside it is always checked against it)\n"
     "  -h, --help     show this text\n"
     "  -V, --version  show the version of the program\n"
     "  -n, --dry-run  show what an installation would do, one line a file\n"
     "                 (copy, replace or keep, the bytes, the name), and change\n"
     "                 nothing; never opens a window\n"
     "  --json         at the end, one JSON object on standard output: status,\n"
     "                 result, target, counts, duration, and why a run failed\n"
     "  --log FILE     write the run's log (a line for each file) to FILE too\n"
     "  --keep-changed keep the templates you changed since the last run instead\n"
     "                 of replacing them with the kit's\n"
     "  --verify       compare the templates directory with its install record\n"
     "                 and the kit, one line a file (ok, changed, outdated,\n"
     "                 removed, foreign, missing, unreadable), and change nothing;\n"
     "                 status 0 when every file is ok, 1 otherwise, 2 when there\n"
     "                 is nothing to compare with\n"
     "  --history      list the generations kept of the templates directory:\n"
     "                 one line each (number, date, what made it, files kept)\n"
     "  --undo[=N]     put the templates directory back as it was before the\n"
     "                 last installation (or generation N); files you changed\n"
     "                 since stay as they are; an undo can be undone in turn\n"
     "  --restore FILE bring FILE back from the newest generation that keeps a\n"
     "                 version of it (yours, or the kit's when you kept yours)\n"
     "  --keep-history N\n"
     "                 keep the last N generations (10 unless told, at most\n"
     "                 256 MiB); 0 keeps none\n"
     "\n"
     "Each option is one whole argument. -S and -L may also be written with '/'\n"
     "and in lower case (/S, /s, -s, /Lde, -lde); -d is -D. Without -S a display\n"
     "is needed. Any other argument (a bare path, -Sn, an unknown language code)\n"
     "and a second -D or -L stop the program with status 2 before anything is\n"
     "installed.\n"
     "\n"
     "Exit status:\n"
     "  0  installed\n"
     "  1  installation failed; the templates directory was restored\n"
     "  2  could not start: kit missing or damaged, too little space, no\n"
     "     templates directory or not a full path, an unknown argument, or\n"
     "     no display\n"
     "  3  cancelled by the user or by SIGINT, SIGTERM or SIGHUP; the\n"
     "     templates directory was restored"},
    {"IDS_CANCELLED_FINISH", "Installation cancelled. The template directory is as it was before."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Installation cancelled. Not every file could be put back: the ones that could not are kept in the folder %s."},
    {"IDS_ERROR_NOTRECORDED", "The template directory was not recorded in the file %s: %s."},
    {"IDS_ERROR_NOLOG", "The log of this installation could not be written to %s: %s."},
    {"IDS_SPACE_SIZES", "%s needed, %s free."},
    {"IDS_RECOVERED", "An earlier installation into the template directory %s was interrupted. The directory has been restored to what it was before that installation."},
    {"IDS_ERROR_BUSY", "Another installation into the template directory %s is in progress. Wait until it has finished and start the installation program again."},
    {"IDS_ERROR_NOTAFILE", "not a regular file"},
    {"IDS_SUMMARY", "Files copied: %s, replaced: %s, already up to date: %s."},
    {"IDS_RECOVERED_PARTLY", "An earlier installation into the template directory %s was interrupted. Not every file could be put back: the ones that could not are kept in the folder %s."},
    {"IDS_RECOVERY_NOTREACHED", "Left as they are, since a folder on their way is a symbolic link or cannot be reached: %s."},
    {"IDS_JOURNAL_LEFT", "A record of an interrupted installation, %s, was left as it is: %s."},
    {"IDS_DOUBT_OLDER", "an earlier version of the installation program wrote it, and files it kept may be in that folder"},
    {"IDS_DOUBT_NOTOWNED", "it belongs to another user"},
    {"IDS_DOUBT_OPEN", "other users may read or change it"},
    {"IDS_DOUBT_LINK", "it is a symbolic link"},
    {"IDS_DOUBT_UNREGISTERED", "no installation of yours recorded it"},
    {"IDS_DOUBT_SECRET", "it does not match the installation that recorded it"},
    {"IDS_DOUBT_DAMAGED", "it is damaged or names files outside the template directory"},
    {"IDS_DOUBT_MOVED", "the template directory is no longer the one it was made in"},
    {"IDS_ERROR_STATEDIR", "The folder %s, where the installation program keeps track of installations under way, cannot be used: %s. Make it a folder of your own that only you can write to, and start the installation program again."},
    {"IDS_STATE_NOTDIR", "it is not a folder"},
    {"IDS_STATE_OPEN", "other users may write into it"},
    {"IDS_RECOVERY_PENDING", "An interrupted installation into the template directory %s will be undone first; the plan shows the directory as that will leave it."},
    {"IDS_ERROR_LINKLEVEL", "a symbolic link stands where a folder is needed, and the installation does not write through links"},
    {"IDS_PROGRESS_PERCENT", "%s%"},
    {"IDS_SUCCESS_COUNTS", "The templates are in %s.\nFiles copied: %s. Already up to date: %s."},
    {"IDS_SUCCESS_UPTODATE", "The templates in %s were already up to date (%s files): nothing was copied."},
    {"IDS_ERROR_NOVIEWER", "The description %s cannot be opened: no program for opening documents (xdg-open) was found. Open the file with a program of your choice."},
    {"IDS_VERIFY_NOTARGET", "The template directory %s cannot be read: %s."},
    {"IDS_VERIFY_NORECORD", "There is no install record for the template directory %s: its files are compared with the distribution kit alone."},
    {"IDS_VERIFY_DAMAGEDRECORD", "The install record for the template directory %s is damaged and is not used."},
    {"IDS_VERIFY_NEWERRECORD", "The install record for the template directory %s was written by a newer version of the installation program and is not used."},
    {"IDS_VERIFY_BADKIT", "The distribution kit %s cannot be read or is damaged and is not used."},
    {"IDS_VERIFY_NOTHING", "The template directory %s cannot be verified: there is neither a usable install record nor a distribution kit to compare it with."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify and --dry-run cannot be used together: nothing was done."},
    {"IDS_ERROR_TWOMODES", "%s and %s cannot be used together: nothing was done."},
    {"IDS_CHANGED_REPLACED", "%s templates that you had changed were replaced; your versions are kept: qrw5-setup --undo restores them."},
    {"IDS_CHANGED_KEPT", "%s templates that you had changed were kept; the kit's versions are kept in the history: qrw5-setup --restore FILE brings one in."},
    {"IDS_HISTORY_DROPPED", "%s older generations of the history were dropped."},
    {"IDS_HISTORY_NONE", "There is no history of the template directory %s."},
    {"IDS_UNDO_DONE", "Generation %s of the template directory %s was undone: %s files put back, %s removed."},
    {"IDS_UNDO_LEFT", "Left as they are, since they were changed after that installation: %s."},
    {"IDS_UNDO_NOTHING", "Nothing in the history of the template directory %s is left to undo."},
    {"IDS_UNDO_NOTSTANDING", "Generation %s of the template directory %s does not exist or has been undone already."},
    {"IDS_RESTORE_DONE", "%s was restored from generation %s."},
    {"IDS_RESTORE_NOTKEPT", "No generation in the history of the template directory %s holds %s."},
    {"IDS_RESTORE_BADPATH", "%s is not a file inside the template directory %s."},
    {"IDS_HISTORY_FAILED", "The template directory %s could not be changed: %s. It is as it was before."},
    {"IDS_CHANGED_QUESTION", "You have changed these templates since the last installation, and the distribution kit has newer versions of them:\n\n%s\n\nReplace them with the kit's versions, or keep yours as they are?"},
    {"IDS_CHANGED_REPLACE", "_Replace them, keeping my versions"},
    {"IDS_CHANGED_KEEP", "_Keep my versions"},
    {"IDS_CHANGED_MORE", "and %s more"},
    {"IDS_BROWSE", "B_rowse…"},
    {"IDS_BROWSE_TIP", "Choose the template directory in a folder window"},
    {"IDS_BOX_ERROR", "Error"},
    {"IDS_BOX_QUESTION", "Question"},
    {"IDS_BOX_MESSAGE", "Message"},
    {"IDS_BUTTON_OPEN", "_Open"},
    {"IDS_MENU_CUT", "Cu_t"},
    {"IDS_MENU_COPY", "_Copy"},
    {"IDS_MENU_PASTE", "_Paste"},
    {"IDS_MENU_DELETE", "_Delete"},
    {"IDS_MENU_SELECTALL", "Select _All"},
    {"IDS_MENU_INPUTMETHODS", "Input _Methods"},
    {"IDS_MENU_UNICODE", "_Insert Unicode Control Character"},
    {"IDS_PROGRESS_FILE", "File %s of %s: %s"},
    {"IDS_PROGRESS_TARGET", "Installing into the template directory %s..."},
    {"IDS_ERROR_VIEWERFAILED", "The description %s could not be opened: the program for opening documents (xdg-open) ended with status %s. Open the file with a program of your choice."},
    {"IDS_USAGE", "Usage: qrw5-setup [usecwd] [--kit PATH] [-S | --unattended] [-D DIR] [-LCODE] [--mode OCTAL] [-n] [--verify] [--json] [--require-checksum] [--log FILE] [--keep-changed] [--history] [--undo[=N]] [--restore FILE] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Information"},
    {"IDS_ROLLING_BACK", "Rolling back changes..."},
    {"IDS_ERROR_TARGETUNUSABLE", "The folder %s cannot be used: %s. Choose another folder."},
    {"IDS_TARGET_WAITING", "Waiting for another installation into %s to finish..."},
    {"IDS_TARGET_INUSE", "The folder %s is in use by another installation. Wait until it has finished, or choose another folder."},
};
}  // namespace

// The sizeof ratio gives 111. The id 3 equals kLangEnglish, which kLangDefault names, so this is
// the table in use when nothing else chooses a language. The object is built only from literals,
// an array address and a constant size, so it is ready before any static initialiser reads it,
// whatever the order of the translation units.
extern const ResLanguageSource kLanguage_en = {
    3, "en", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
