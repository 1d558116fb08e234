// Romanian (ro), LangIdType 8: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Instalarea configuraţiei"},
    {"IDS_WIZARD_BACK", "< Înapoi"},
    {"IDS_WIZARD_NEXT", "Înainte >"},
    {"IDS_WIZARD_FINISH", "Finalizare"},
    {"IDS_WIZARD_CANCEL", "Revocare"},
    {"IDS_ACCEPT_CANCEL", "Doriţi să anulaţi instalarea?"},
    {"IDS_WELCOME_TITLE", "Bine aţi venit în programul de instalare a produsului"},
    {"IDS_DEFPRODUCT", "<Produs>"},
    {"IDS_DEFPROVIDER", "<Furnizor>"},
    {"IDS_DESTINATION_PROMPT", "Indicaţi calea către catalogul de şabloane. Programul va instala şabloanele şi fişierele configuraţiei în catalogul indicat."},
    {"IDS_TEMPLATE_CATALOG", "Catalogul şabloanelor:"},
    {"IDS_SETUP_EMPTYTARGET", "Indicaţi calea către catalogul de şabloane."},
    {"IDS_PREPARECOPY", "Pregătire pentru copiere..."},
    {"IDS_PROGRESS_START", "Se execută copierea fişierelor..."},
    {"IDS_INSTALL_FINISH", "Finalizarea copierii..."},
    {"IDS_INSTALL_ERROR", "Eroare la instalare"},
    {"IDS_SUCCESS_FINISH", "Configuraţia a fost instalată cu succes."},
    {"IDS_SUCCESS_OPENDESCR", "Deschiderea descrierii distribuţiei"},
    {"IDS_ERROR_FINISH", "Eroare în timpul procesului de instalare. Instalarea a fost întreruptă. Catalogul de şabloane nu a fost modificat."},
    {"IDS_ERROR_NOSOURCE", "Fişierul kit-ului de instalare qrw5.efd nu a fost găsit."},
    {"IDS_ERROR_NOSPACE", "Spațiu insuficient în folderul Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Fişierul kit-ului de instalare qrw5.efd este defect sau nu este destinat acestui program de instalare."},
    {"IDS_ERROR_NODISPLAY", "Nu este disponibil niciun afişaj grafic. Porniţi programul de instalare pe un afişaj sau cu -S pentru o instalare automată."},
    {"IDS_ERROR_NOGUI", "Interfaţa grafică nu poate fi încărcată (%s). Instalaţi bibliotecile GTK 2 sau porniţi programul de instalare cu -S pentru o instalare automată."},
    {"IDS_RECOVERED", "O instalare anterioară în catalogul de şabloane %s a fost întreruptă. Catalogul a fost readus la starea dinaintea acelei instalări."},
    {"IDS_ERROR_BUSY", "În catalogul de şabloane %s se desfăşoară deja o altă instalare. Aşteptaţi să se termine şi porniţi din nou programul de instalare."},
};
}  // namespace

extern const ResLanguageSource kLanguage_ro = {
    8, "ro", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
