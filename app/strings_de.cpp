// German (de), LangIdType 7: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfiguration wird installiert"},
    {"IDS_WIZARD_BACK", "< Zurück"},
    {"IDS_WIZARD_NEXT", "Weiter >"},
    {"IDS_WIZARD_FINISH", "Fertig"},
    {"IDS_WIZARD_CANCEL", "Abbrechen"},
    {"IDS_ACCEPT_CANCEL", "Soll die Installation wirklich abgebrochen werden?"},
    {"IDS_WELCOME_TITLE", "Willkommen beim Installationsprogramm des Produkts"},
    {"IDS_DEFPRODUCT", "<Produkt>"},
    {"IDS_DEFPROVIDER", "<Lieferant>"},
    {"IDS_DESTINATION_PROMPT", "Geben Sie den Pfad zum Vorlagenverzeichnis an. Das Installationsprogramm installiert Vorlagen und Konfigurationsdateien in das angegebene Verzeichnis."},
    {"IDS_TEMPLATE_CATALOG", "Vorlagenverzeichnis:"},
    {"IDS_SETUP_EMPTYTARGET", "Geben Sie den richtigen Pfad zum Vorlagenverzeichnis an."},
    {"IDS_PREPARECOPY", "Kopieren wird vorbereitet..."},
    {"IDS_PROGRESS_START", "Dateien werden kopiert..."},
    {"IDS_INSTALL_FINISH", "Kopieren fertig gestellt..."},
    {"IDS_INSTALL_ERROR", "Installationsfehler"},
    {"IDS_SUCCESS_FINISH", "Konfiguration erfolgreich installiert."},
    {"IDS_SUCCESS_OPENDESCR", "Beschreibung des Verteilungskits öffnen"},
    {"IDS_ERROR_FINISH", "Während der Installation ist ein Fehler aufgetreten. Installation beendet. Vorlagenverzeichnis wurde nicht geändert."},
    {"IDS_ERROR_NOSOURCE", "Installationsdatei qrw5.efd wurde nicht gefunden."},
    {"IDS_ERROR_NOSPACE", "Nicht genügend Speicherplatz im Verzeichnis Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Die Installationsdatei qrw5.efd ist beschädigt oder für dieses Installationsprogramm nicht vorgesehen."},
    {"IDS_ERROR_NODISPLAY", "Keine grafische Anzeige verfügbar. Starten Sie das Installationsprogramm auf einer Anzeige oder mit -S für eine unbeaufsichtigte Installation."},
    {"IDS_ERROR_NOGUI", "Die grafische Oberfläche kann nicht geladen werden (%s). Installieren Sie die GTK-2-Bibliotheken oder starten Sie das Installationsprogramm mit -S für eine unbeaufsichtigte Installation."},
    {"IDS_RECOVERED", "Eine frühere Installation in das Vorlagenverzeichnis %s wurde unterbrochen. Das Verzeichnis wurde in den Zustand vor dieser Installation zurückversetzt."},
    {"IDS_ERROR_BUSY", "In das Vorlagenverzeichnis %s läuft bereits eine andere Installation. Warten Sie, bis sie beendet ist, und starten Sie das Installationsprogramm erneut."},
};
}  // namespace

extern const ResLanguageSource kLanguage_de = {
    7, "de", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
