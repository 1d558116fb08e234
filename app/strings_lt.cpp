// Lithuanian (lt), LangIdType 5: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigūracijos diegimas"},
    {"IDS_WIZARD_BACK", "< Atgal"},
    {"IDS_WIZARD_NEXT", "Toliau >"},
    {"IDS_WIZARD_FINISH", "Atlikta"},
    {"IDS_WIZARD_CANCEL", "Atsisakyti"},
    {"IDS_ACCEPT_CANCEL", "Ar tikrai norite atsisakyti diegimo?"},
    {"IDS_WELCOME_TITLE", "Sveiki atvykę į diegimo programą"},
    {"IDS_DEFPRODUCT", "<Produktas>"},
    {"IDS_DEFPROVIDER", "<Tiekėjas>"},
    {"IDS_DESTINATION_PROMPT", "Nurodykite šablonų katalogo kelią. Diegimo programa įkels konfigūracijos šablonus ir failus į nurodytą katalogą."},
    {"IDS_TEMPLATE_CATALOG", "Šablonų katalogas:"},
    {"IDS_SETUP_EMPTYTARGET", "Nurodykite teisingą šablonų katalogo kelią."},
    {"IDS_PREPARECOPY", "Pasiruošimas kopijuoti..."},
    {"IDS_PROGRESS_START", "Kopijuojami failai..."},
    {"IDS_INSTALL_FINISH", "Kopijavimo pabaiga..."},
    {"IDS_INSTALL_ERROR", "Diegimo klaida"},
    {"IDS_SUCCESS_FINISH", "Konfigūracija sėkmingai įdiegta."},
    {"IDS_SUCCESS_OPENDESCR", "Atidaryti diegimo komplekto aprašymą"},
    {"IDS_ERROR_FINISH", "Diegimo procese įvyko klaida. Diegimas nutrauktas. Šablonų katalogas nepakeistas."},
    {"IDS_ERROR_NOSOURCE", "Nerastas diegimo komplekto failas qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Nepakanka vietos Temp kataloge."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Diegimo komplekto failas qrw5.efd sugadintas arba netinka šiai diegimo programai."},
    {"IDS_ERROR_NODISPLAY", "Grafinis ekranas nepasiekiamas. Paleiskite diegimo programą ekrane arba su -S automatiniam diegimui."},
    {"IDS_ERROR_NOGUI", "Nepavyksta įkelti grafinės sąsajos (%s). Įdiekite GTK 2 bibliotekas arba paleiskite diegimo programą su -S automatiniam diegimui."},
    {"IDS_RECOVERED", "Ankstesnis diegimas į šablonų katalogą %s buvo nutrauktas. Katalogas atkurtas toks, koks buvo prieš tą diegimą."},
    {"IDS_ERROR_BUSY", "Į šablonų katalogą %s jau vyksta kitas diegimas. Palaukite, kol jis baigsis, ir paleiskite diegimo programą iš naujo."},
};
}  // namespace

extern const ResLanguageSource kLanguage_lt = {
    5, "lt", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
