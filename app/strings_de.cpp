// German (de), LangIdType 7: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Holds the same 111 keys in the same order as the English table. Placeholders stay %s and keep
// the English order even where German word order differs. IDS_RESTORE_DONE takes the file, then
// the generation. IDS_UNDO_DONE takes four: generation, directory, files put back, files removed.
// IDS_SPACE_SIZES takes needed, then free. Adjacent literals, as in IDS_HELP, join at compile time
// into one text whose \n are its line breaks, and \" yields a plain quote. Letters such as ü, and
// the … of IDS_BROWSE, stay UTF-8 bytes only while the compiler's narrow execution character set
// is UTF-8, which widen_utf8 then expects.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfiguration wird installiert"},
    {"IDS_WIZARD_BACK", "< _Zurück"},
    {"IDS_WIZARD_NEXT", "_Weiter >"},
    {"IDS_WIZARD_FINISH", "_Fertig"},
    {"IDS_WIZARD_CANCEL", "_Abbrechen"},
    {"IDS_ACCEPT_CANCEL", "Soll die Installation wirklich abgebrochen werden?"},
    {"IDS_WELCOME_TITLE", "Willkommen beim Installationsprogramm des Produkts"},
    {"IDS_DEFPRODUCT", "<Produkt>"},
    {"IDS_DEFPROVIDER", "<Lieferant>"},
    {"IDS_DESTINATION_PROMPT", "Geben Sie den Pfad zum Vorlagenverzeichnis an. Das Installationsprogramm installiert Vorlagen und Konfigurationsdateien in das angegebene Verzeichnis."},
    {"IDS_TEMPLATE_CATALOG", "_Vorlagenverzeichnis:"},
    {"IDS_SETUP_EMPTYTARGET", "Der Pfad zum Vorlagenverzeichnis ist leer. Geben Sie den vollständigen Pfad eines Verzeichnisses an, beginnend mit \"/\" oder mit \"~/\" für Ihr Home-Verzeichnis."},
    {"IDS_PREPARECOPY", "Kopieren wird vorbereitet..."},
    {"IDS_PROGRESS_START", "Dateien werden kopiert..."},
    {"IDS_INSTALL_FINISH", "Kopieren fertig gestellt..."},
    {"IDS_INSTALL_ERROR", "Installationsfehler"},
    {"IDS_SUCCESS_FINISH", "Konfiguration erfolgreich installiert."},
    {"IDS_SUCCESS_OPENDESCR", "_Beschreibung des Verteilungskits öffnen"},
    {"IDS_ERROR_FINISH", "Die Installation ist fehlgeschlagen. Das Vorlagenverzeichnis ist wieder so, wie es vorher war."},
    {"IDS_ERROR_FINISH_PARTLY", "Die Installation ist fehlgeschlagen. Nicht alle Dateien konnten zurückgelegt werden: Die übrigen liegen im Ordner %s."},
    {"IDS_ERROR_NOSOURCE", "Installationsdatei qrw5.efd wurde nicht gefunden."},
    {"IDS_ERROR_NOSPACE", "Nicht genügend Speicherplatz im Verzeichnis Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Die Installationsdatei qrw5.efd ist beschädigt oder für dieses Installationsprogramm nicht vorgesehen."},
    {"IDS_ERROR_NOCHECKSUM", "Die Prüfsummendatei %s wurde nicht gefunden, und --require-checksum verlangt eine: Es wurde nichts installiert."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Die Installationsdatei %s passt nicht zu ihrer Prüfsummendatei %s: Die Installationsdatei wurde nach dem Erstellen der Prüfsumme geändert oder beschädigt, oder die Prüfsummendatei gehört zu einer anderen Installationsdatei oder enthält keine Prüfsumme. Es wurde nichts installiert."},
    {"IDS_ERROR_NODISPLAY", "Keine grafische Anzeige verfügbar. Starten Sie das Installationsprogramm auf einer Anzeige oder mit -S für eine unbeaufsichtigte Installation."},
    {"IDS_ERROR_NOGUI", "Die grafische Oberfläche kann nicht geladen werden (%s). Installieren Sie die GTK-2-Bibliotheken oder starten Sie das Installationsprogramm mit -S für eine unbeaufsichtigte Installation."},
    {"IDS_ERROR_NOMODULE", "Die grafische Oberfläche kann nicht geladen werden: ihr Modul %s wurde nicht gefunden (gesucht in: %s). Kopieren Sie es zusammen mit dem Installationsprogramm oder starten Sie das Installationsprogramm mit -S für eine unbeaufsichtigte Installation."},
    {"IDS_ERROR_BADARG", "Unbekanntes Argument \"%s\": Es wurde nichts installiert. Rufen Sie qrw5-setup --help auf, um die Optionen anzuzeigen."},
    {"IDS_ERROR_RELATIVETARGET", "Das Vorlagenverzeichnis muss als vollständiger Pfad angegeben werden, beginnend mit \"/\" oder mit \"~/\" für Ihr Home-Verzeichnis."},
    {"IDS_ERROR_BADHOME", "Das Home-Verzeichnis \"%s\" kann nicht verwendet werden: Es wurde nicht gefunden, oder sein Name ist in der Zeichenkodierung des Gebietsschemas ungültig. Es wurde nichts installiert. Starten Sie das Installationsprogramm in einem Gebietsschema, dessen Kodierung zu den Dateinamen passt (zum Beispiel in einem UTF-8-Gebietsschema)."},
    {"IDS_ERROR_BADFOLDER", "Das Verzeichnis \"%s\" kann nicht verwendet werden: Sein Name ist in der Zeichenkodierung des Gebietsschemas ungültig. Wählen Sie ein anderes Verzeichnis."},
    {"IDS_BUTTON_YES", "_Ja"},
    {"IDS_BUTTON_NO", "_Nein"},
    {"IDS_BUTTON_OK", "_OK"},
    {"IDS_HELP",
     "Installiert die Konfigurationsvorlagen der Installationsdatei qrw5.efd, die\n"
     "neben diesem Programm liegt (oder im Arbeitsverzeichnis, wenn \"usecwd\" das\n"
     "erste Argument ist), in ein Vorlagenverzeichnis.\n"
     "\n"
     "  usecwd         qrw5.efd im Arbeitsverzeichnis suchen\n"
     "  --kit PFAD     die Installationsdatei PFAD statt qrw5.efd installieren\n"
     "                 (relativ zum Arbeitsverzeichnis), geprüft mit PFAD.sha256\n"
     "                 daneben; auch -n und --verify lesen sie\n"
     "  -S             unbeaufsichtigt: ohne Rückfrage in das vorgeschlagene\n"
     "                 Verzeichnis installieren; ohne Anzeige läuft die\n"
     "                 Installation ohne Fenster und berichtet über die\n"
     "                 Standardfehlerausgabe\n"
     "  --unattended   für Skripte und Rechnerflotten: installieren wie mit -S, aber\n"
     "                 nie ein Fenster öffnen oder auf jemanden warten, ganz gleich,\n"
     "                 ob eine Anzeige da ist\n"
     "  -DDIR, -D DIR  in DIR statt in das vorgeschlagene Verzeichnis installieren:\n"
     "                 ein vollständiger Pfad oder einer, der mit ~/ beginnt\n"
     "  -LCODE         Sprache der Oberfläche: ru uk en lv lt bg de ro ka kk vi tr\n"
     "                 (sonst aus der Locale-Einstellung, andernfalls Englisch)\n"
     "  --mode MODUS   die Zugriffsrechte neu angelegter Dateien (oktal, z. B.\n"
     "                 0644: für alle lesbar) statt 0660 abzüglich der umask; eine\n"
     "                 ersetzte Datei behält ihre eigenen\n"
     "  --require-checksum\n"
     "                 eine Installationsdatei ohne Prüfsummendatei qrw5.efd.sha256\n"
     "                 ablehnen (mit dieser Datei wird sie immer geprüft)\n"
     "  -h, --help     diesen Text anzeigen\n"
     "  -V, --version  die Version des Programms anzeigen\n"
     "  -n, --dry-run  anzeigen, was eine Installation täte, eine Zeile je Datei\n"
     "                 (copy, replace oder keep, die Bytes, der Name), ohne etwas\n"
     "                 zu ändern; öffnet nie ein Fenster\n"
     "  --json         am Ende ein JSON-Objekt auf der Standardausgabe: Status,\n"
     "                 Ergebnis, Ziel, Zähler, Dauer und der Grund eines Fehlers\n"
     "  --log DATEI    das Protokoll des Laufs (eine Zeile je Datei) auch in\n"
     "                 DATEI schreiben\n"
     "  --keep-changed seit dem letzten Lauf geänderte Vorlagen behalten, statt\n"
     "                 sie durch die des Pakets zu ersetzen\n"
     "  --verify       das Vorlagenverzeichnis mit seinem Installationsprotokoll\n"
     "                 und der Installationsdatei vergleichen, eine Zeile je Datei\n"
     "                 (ok, changed, outdated, removed, foreign, missing,\n"
     "                 unreadable), ohne etwas zu ändern; Status 0, wenn alle\n"
     "                 Dateien ok sind, sonst 1; 2, wenn es nichts zum Vergleichen\n"
     "                 gibt\n"
     "  --history      die aufbewahrten Generationen des Vorlagenverzeichnisses\n"
     "                 auflisten, eine Zeile je Generation (Nummer, Datum, wodurch\n"
     "                 sie entstand, aufbewahrte Dateien)\n"
     "  --undo[=N]     das Vorlagenverzeichnis in den Zustand vor der letzten\n"
     "                 Installation (oder vor Generation N) zurückversetzen; seither\n"
     "                 von Ihnen geänderte Dateien bleiben, wie sie sind; auch das\n"
     "                 lässt sich wieder rückgängig machen\n"
     "  --restore DATEI\n"
     "                 DATEI aus der neuesten Generation zurückholen, die eine\n"
     "                 Fassung davon aufbewahrt (Ihre oder die der\n"
     "                 Installationsdatei, wenn Sie Ihre behalten haben)\n"
     "  --keep-history N\n"
     "                 die letzten N Generationen aufbewahren (ohne Angabe 10,\n"
     "                 höchstens 256 MiB); 0 bewahrt keine auf\n"
     "\n"
     "Jede Option ist ein ganzes Argument. -S und -L dürfen auch mit '/' und\n"
     "kleingeschrieben werden (/S, /s, -s, /Lde, -lde); -d steht für -D. Ohne -S\n"
     "wird eine Anzeige benötigt. Jedes andere Argument (ein bloßer Pfad, -Sn, ein\n"
     "unbekannter Sprachcode) und ein zweites -D oder -L beenden das Programm mit\n"
     "Status 2, bevor etwas installiert wird.\n"
     "\n"
     "Exit-Status:\n"
     "  0  installiert\n"
     "  1  Installation fehlgeschlagen; Vorlagenverzeichnis wiederhergestellt\n"
     "  2  konnte nicht starten: Installationsdatei fehlt oder ist beschädigt, zu\n"
     "     wenig Speicherplatz, kein Vorlagenverzeichnis oder kein vollständiger\n"
     "     Pfad, ein unbekanntes Argument oder keine Anzeige\n"
     "  3  abgebrochen durch den Benutzer oder durch SIGINT, SIGTERM oder SIGHUP;\n"
     "     das Vorlagenverzeichnis wurde wiederhergestellt"},
    {"IDS_CANCELLED_FINISH", "Die Installation wurde abgebrochen. Das Vorlagenverzeichnis ist wieder so, wie es vorher war."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Die Installation wurde abgebrochen. Nicht alle Dateien konnten zurückgelegt werden: Die übrigen liegen im Ordner %s."},
    {"IDS_ERROR_NOTRECORDED", "Das Vorlagenverzeichnis wurde nicht in die Datei %s eingetragen: %s."},
    {"IDS_ERROR_NOLOG", "Das Protokoll dieser Installation konnte nicht in %s geschrieben werden: %s."},
    {"IDS_SPACE_SIZES", "Benötigt: %s, frei: %s."},
    {"IDS_RECOVERED", "Eine frühere Installation in das Vorlagenverzeichnis %s wurde unterbrochen. Das Verzeichnis wurde in den Zustand vor dieser Installation zurückversetzt."},
    {"IDS_ERROR_BUSY", "In das Vorlagenverzeichnis %s läuft bereits eine andere Installation. Warten Sie, bis sie beendet ist, und starten Sie das Installationsprogramm erneut."},
    {"IDS_ERROR_NOTAFILE", "keine gewöhnliche Datei"},
    {"IDS_SUMMARY", "Dateien kopiert: %s, ersetzt: %s, bereits aktuell: %s."},
    {"IDS_RECOVERED_PARTLY", "Eine frühere Installation in das Vorlagenverzeichnis %s wurde unterbrochen. Nicht alle Dateien konnten zurückgelegt werden: Die übrigen liegen im Ordner %s."},
    {"IDS_RECOVERY_NOTREACHED", "Unverändert belassen, weil ein Ordner auf dem Weg dorthin ein symbolischer Link ist oder nicht erreicht werden kann: %s."},
    {"IDS_JOURNAL_LEFT", "Ein Protokoll einer unterbrochenen Installation, %s, wurde unverändert belassen: %s."},
    {"IDS_DOUBT_OLDER", "eine frühere Version des Installationsprogramms hat es geschrieben, und von ihr aufbewahrte Dateien können sich in diesem Ordner befinden"},
    {"IDS_DOUBT_NOTOWNED", "im Besitz eines anderen Benutzers"},
    {"IDS_DOUBT_OPEN", "andere Benutzer können es lesen oder ändern"},
    {"IDS_DOUBT_LINK", "ein symbolischer Link"},
    {"IDS_DOUBT_UNREGISTERED", "keine Ihrer Installationen hat es eingetragen"},
    {"IDS_DOUBT_SECRET", "es passt nicht zu der Installation, die es eingetragen hat"},
    {"IDS_DOUBT_DAMAGED", "es ist beschädigt oder nennt Dateien außerhalb des Vorlagenverzeichnisses"},
    {"IDS_DOUBT_MOVED", "das Vorlagenverzeichnis ist nicht mehr das, in dem es angelegt wurde"},
    {"IDS_ERROR_STATEDIR", "Der Ordner %s, in dem das Installationsprogramm über laufende Installationen Buch führt, kann nicht verwendet werden: %s. Machen Sie ihn zu einem eigenen Ordner, in den nur Sie schreiben können, und starten Sie das Installationsprogramm erneut."},
    {"IDS_STATE_NOTDIR", "kein Ordner"},
    {"IDS_STATE_OPEN", "andere Benutzer können hineinschreiben"},
    {"IDS_RECOVERY_PENDING", "Zuerst wird eine unterbrochene Installation in das Vorlagenverzeichnis %s rückgängig gemacht; der Plan zeigt das Verzeichnis so, wie es danach sein wird."},
    {"IDS_ERROR_LINKLEVEL", "wo ein Ordner nötig ist, steht ein symbolischer Link, und die Installation schreibt nicht durch Links hindurch"},
    {"IDS_PROGRESS_PERCENT", "%s %"},
    {"IDS_SUCCESS_COUNTS", "Die Vorlagen befinden sich in %s.\nKopierte Dateien: %s. Bereits aktuell: %s."},
    {"IDS_SUCCESS_UPTODATE", "Die Vorlagen in %s waren bereits aktuell (%s Dateien): Es wurde nichts kopiert."},
    {"IDS_ERROR_NOVIEWER", "Die Beschreibung %s kann nicht geöffnet werden: Es wurde kein Programm zum Öffnen von Dokumenten (xdg-open) gefunden. Öffnen Sie die Datei mit einem Programm Ihrer Wahl."},
    {"IDS_VERIFY_NOTARGET", "Das Vorlagenverzeichnis %s kann nicht gelesen werden: %s."},
    {"IDS_VERIFY_NORECORD", "Für das Vorlagenverzeichnis %s gibt es kein Installationsprotokoll: Die Dateien werden nur mit der Installationsdatei verglichen."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Das Installationsprotokoll des Vorlagenverzeichnisses %s ist beschädigt und wird nicht verwendet."},
    {"IDS_VERIFY_NEWERRECORD", "Das Installationsprotokoll des Vorlagenverzeichnisses %s wurde von einer neueren Version des Installationsprogramms geschrieben und wird nicht verwendet."},
    {"IDS_VERIFY_BADKIT", "Die Installationsdatei %s kann nicht gelesen werden oder ist beschädigt und wird nicht verwendet."},
    {"IDS_VERIFY_NOTHING", "Das Vorlagenverzeichnis %s kann nicht geprüft werden: Es gibt weder ein verwendbares Installationsprotokoll noch eine Installationsdatei, mit der es verglichen werden könnte."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify und --dry-run können nicht zusammen verwendet werden: Es wurde nichts getan."},
    {"IDS_ERROR_TWOMODES", "%s und %s können nicht zusammen verwendet werden: Es wurde nichts getan."},
    {"IDS_CHANGED_REPLACED", "%s von Ihnen geänderte Vorlagen wurden ersetzt; Ihre Fassungen sind aufbewahrt: qrw5-setup --undo stellt sie wieder her."},
    {"IDS_CHANGED_KEPT", "%s von Ihnen geänderte Vorlagen wurden beibehalten; die Fassungen der Installationsdatei sind im Verlauf aufbewahrt: qrw5-setup --restore FILE übernimmt eine davon."},
    {"IDS_HISTORY_DROPPED", "%s ältere Generationen des Verlaufs wurden verworfen."},
    {"IDS_HISTORY_NONE", "Für das Vorlagenverzeichnis %s gibt es keinen Verlauf."},
    {"IDS_UNDO_DONE", "Generation %s des Vorlagenverzeichnisses %s wurde rückgängig gemacht: %s Dateien zurückgelegt, %s entfernt."},
    {"IDS_UNDO_LEFT", "Unverändert belassen, weil sie nach dieser Installation geändert wurden: %s."},
    {"IDS_UNDO_NOTHING", "Im Verlauf des Vorlagenverzeichnisses %s ist nichts mehr rückgängig zu machen."},
    {"IDS_UNDO_NOTSTANDING", "Generation %s des Vorlagenverzeichnisses %s gibt es nicht, oder sie wurde bereits rückgängig gemacht."},
    {"IDS_RESTORE_DONE", "%s wurde aus Generation %s wiederhergestellt."},
    {"IDS_RESTORE_NOTKEPT", "Keine Generation im Verlauf des Vorlagenverzeichnisses %s enthält %s."},
    {"IDS_RESTORE_BADPATH", "%s ist keine Datei im Vorlagenverzeichnis %s."},
    {"IDS_HISTORY_FAILED", "Das Vorlagenverzeichnis %s konnte nicht geändert werden: %s. Es ist so, wie es vorher war."},
    {"IDS_CHANGED_QUESTION", "Sie haben diese Vorlagen seit der letzten Installation geändert, und die Installationsdatei enthält neuere Versionen davon:\n\n%s\n\nSollen sie durch die Versionen der Installationsdatei ersetzt werden, oder möchten Sie Ihre Versionen so behalten, wie sie sind?"},
    {"IDS_CHANGED_REPLACE", "_Ersetzen, meine Versionen aufbewahren"},
    {"IDS_CHANGED_KEEP", "Meine Versionen _behalten"},
    {"IDS_CHANGED_MORE", "und %s weitere"},
    {"IDS_BROWSE", "_Durchsuchen…"},
    {"IDS_BROWSE_TIP", "Vorlagenverzeichnis in einem Ordnerfenster auswählen"},
    {"IDS_BOX_ERROR", "Fehler"},
    {"IDS_BOX_QUESTION", "Frage"},
    {"IDS_BOX_MESSAGE", "Meldung"},
    {"IDS_BUTTON_OPEN", "Ö_ffnen"},
    {"IDS_MENU_CUT", "_Ausschneiden"},
    {"IDS_MENU_COPY", "_Kopieren"},
    {"IDS_MENU_PASTE", "E_infügen"},
    {"IDS_MENU_DELETE", "_Löschen"},
    {"IDS_MENU_SELECTALL", "Alles _markieren"},
    {"IDS_MENU_INPUTMETHODS", "_Eingabemethoden"},
    {"IDS_MENU_UNICODE", "_Unicode-Steuerzeichen einfügen"},
    {"IDS_PROGRESS_FILE", "Datei %s von %s: %s"},
    {"IDS_PROGRESS_TARGET", "Installation in das Vorlagenverzeichnis %s..."},
    {"IDS_ERROR_VIEWERFAILED", "Die Beschreibung %s konnte nicht geöffnet werden: Das Programm zum Öffnen von Dokumenten (xdg-open) endete mit dem Status %s. Öffnen Sie die Datei mit einem Programm Ihrer Wahl."},
    {"IDS_USAGE", "Aufruf: qrw5-setup [usecwd] [--kit PFAD] [-S | --unattended] [-D DIR] [-LCODE] [--mode MODUS] [-n] [--verify] [--json] [--require-checksum] [--log DATEI] [--keep-changed] [--history] [--undo[=N]] [--restore DATEI] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Information"},
    {"IDS_ROLLING_BACK", "Änderungen werden rückgängig gemacht..."},
    {"IDS_ERROR_TARGETUNUSABLE", "Der Ordner %s kann nicht verwendet werden: %s. Wählen Sie einen anderen Ordner."},
    {"IDS_TARGET_WAITING", "Warten, bis eine andere Installation in %s beendet ist..."},
    {"IDS_TARGET_INUSE", "Der Ordner %s wird von einer anderen Installation verwendet. Warten Sie, bis sie beendet ist, oder wählen Sie einen anderen Ordner."},
};
}  // namespace

// The sizeof ratio gives 111 here. The id 7 equals kLangGerman, and "de" is the exact code that
// get_lang_id_by_lang_code looks for. A namespace-scope const object would otherwise have internal
// linkage, so the extern keeps this one visible to other translation units.
extern const ResLanguageSource kLanguage_de = {
    7, "de", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
