// Latvian (lv), LangIdType 4: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigurācijas uzstādīšana"},
    {"IDS_WIZARD_BACK", "< Atpakaļ"},
    {"IDS_WIZARD_NEXT", "Tālāk >"},
    {"IDS_WIZARD_FINISH", "Gatavs"},
    {"IDS_WIZARD_CANCEL", "Atcelt"},
    {"IDS_ACCEPT_CANCEL", "Jūs tiešām vēlaties atcelt instalāciju?"},
    {"IDS_WELCOME_TITLE", "Laipni lūdzam produkta instalācijas programmā"},
    {"IDS_DEFPRODUCT", "<Produkts>"},
    {"IDS_DEFPROVIDER", "<Piegādātājs>"},
    {"IDS_DESTINATION_PROMPT", "Norādiet ceļu uz šablonu katalogu. Instalācijas programma ievietos šablonus un failu konfigurācijas norādītajā katalogā."},
    {"IDS_TEMPLATE_CATALOG", "Šablonu katalogs:"},
    {"IDS_SETUP_EMPTYTARGET", "Norādiet korektu ceļu uz šablonu katalogu."},
    {"IDS_PREPARECOPY", "Gatvošanās kopēšanai..."},
    {"IDS_PROGRESS_START", "Notiek failu kopēšana..."},
    {"IDS_INSTALL_FINISH", "Kopēšanas beigas..."},
    {"IDS_INSTALL_ERROR", "Kļūda instalējot"},
    {"IDS_SUCCESS_FINISH", "Konfigurācija veiksmīgi uzstādīta."},
    {"IDS_SUCCESS_OPENDESCR", "Atvērt piegādes aprakstu"},
    {"IDS_ERROR_FINISH", "Instalācijas procesā notikusi kļūda. Instalācija pārtraukta. Šablonu katalogs nav mainīts."},
    {"IDS_ERROR_NOSOURCE", "Nav atrasts instalēšanas komplekta fails qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Nepietiek vietas katalogā Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Instalēšanas komplekta fails qrw5.efd bojāts vai nav paredzēts šai instalācijas programmai."},
    {"IDS_ERROR_NODISPLAY", "Grafiskais displejs nav pieejams. Palaidiet uzstādīšanas programmu uz displeja vai ar -S automātiskai uzstādīšanai."},
    {"IDS_ERROR_NOGUI", "Grafisko saskarni nevar ielādēt (%s). Uzstādiet GTK 2 bibliotēkas vai palaidiet uzstādīšanas programmu ar -S automātiskai uzstādīšanai."},
    {"IDS_RECOVERED", "Iepriekšējā instalācija šablonu katalogā %s tika pārtraukta. Katalogs ir atjaunots tādā stāvoklī, kāds tas bija pirms tās."},
    {"IDS_ERROR_BUSY", "Šablonu katalogā %s jau notiek cita instalācija. Pagaidiet, līdz tā beidzas, un palaidiet instalācijas programmu vēlreiz."},
};
}  // namespace

extern const ResLanguageSource kLanguage_lv = {
    4, "lv", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
