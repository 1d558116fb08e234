// Latvian (lv), LangIdType 4: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// The Latvian table lists the same 111 keys in the same order as the Lithuanian table, including
// the underscore-marked letters such as "_Atpakaļ" and "At_celt". Its anonymous namespace keeps
// this kPairs separate from the same-named arrays in the other language files. The IDS_HELP pieces
// are wrapped differently from the Lithuanian ones: --json takes two lines here and three there.
// They still join into a single string literal, so the pair count is unaffected. Two-slot texts
// such as IDS_ERROR_NOMODULE (module, then folders) and IDS_ERROR_CHECKSUMMISMATCH (kit, then
// checksum file) keep the same %s order as the Lithuanian texts.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigurācijas uzstādīšana"},
    {"IDS_WIZARD_BACK", "< _Atpakaļ"},
    {"IDS_WIZARD_NEXT", "_Tālāk >"},
    {"IDS_WIZARD_FINISH", "_Gatavs"},
    {"IDS_WIZARD_CANCEL", "At_celt"},
    {"IDS_ACCEPT_CANCEL", "Jūs tiešām vēlaties atcelt instalāciju?"},
    {"IDS_WELCOME_TITLE", "Laipni lūdzam produkta instalācijas programmā"},
    {"IDS_DEFPRODUCT", "<Produkts>"},
    {"IDS_DEFPROVIDER", "<Piegādātājs>"},
    {"IDS_DESTINATION_PROMPT", "Norādiet ceļu uz šablonu katalogu. Instalācijas programma ievietos šablonus un failu konfigurācijas norādītajā katalogā."},
    {"IDS_TEMPLATE_CATALOG", "_Šablonu katalogs:"},
    {"IDS_SETUP_EMPTYTARGET", "Ceļš uz šablonu katalogu ir tukšs. Norādiet pilnu kataloga ceļu, kas sākas ar \"/\", vai ar \"~/\" jūsu mājas mapei."},
    {"IDS_PREPARECOPY", "Gatvošanās kopēšanai..."},
    {"IDS_PROGRESS_START", "Notiek failu kopēšana..."},
    {"IDS_INSTALL_FINISH", "Kopēšanas beigas..."},
    {"IDS_INSTALL_ERROR", "Kļūda instalējot"},
    {"IDS_SUCCESS_FINISH", "Konfigurācija veiksmīgi uzstādīta."},
    {"IDS_SUCCESS_OPENDESCR", "_Atvērt piegādes aprakstu"},
    {"IDS_ERROR_FINISH", "Instalācija neizdevās. Šablonu katalogs ir tāds pats kā pirms instalācijas."},
    {"IDS_ERROR_FINISH_PARTLY", "Instalācija neizdevās. Ne visus failus izdevās atjaunot: pārējie ir saglabāti mapē %s."},
    {"IDS_ERROR_NOSOURCE", "Nav atrasts instalēšanas komplekta fails qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Nepietiek vietas katalogā Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Instalēšanas komplekta fails qrw5.efd bojāts vai nav paredzēts šai instalācijas programmai."},
    {"IDS_ERROR_NOCHECKSUM", "Kontrolsummas fails %s netika atrasts, bet --require-checksum to pieprasa: nekas netika instalēts."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Komplekts %s neatbilst savam kontrolsummas failam %s: komplekts ir mainīts vai bojāts pēc kontrolsummas aprēķināšanas, vai arī kontrolsummas fails pieder citam komplektam vai nesatur kontrolsummu. Nekas netika instalēts."},
    {"IDS_ERROR_NODISPLAY", "Grafiskais displejs nav pieejams. Palaidiet uzstādīšanas programmu uz displeja vai ar -S automātiskai uzstādīšanai."},
    {"IDS_ERROR_NOGUI", "Grafisko saskarni nevar ielādēt (%s). Uzstādiet GTK 2 bibliotēkas vai palaidiet uzstādīšanas programmu ar -S automātiskai uzstādīšanai."},
    {"IDS_ERROR_NOMODULE", "Grafisko saskarni nevar ielādēt: tās modulis %s nav atrasts (meklēts mapēs: %s). Nokopējiet to kopā ar uzstādīšanas programmu vai palaidiet uzstādīšanas programmu ar -S automātiskai uzstādīšanai."},
    {"IDS_ERROR_BADARG", "Nezināms arguments \"%s\": nekas netika instalēts. Palaidiet qrw5-setup --help, lai redzētu opcijas."},
    {"IDS_ERROR_RELATIVETARGET", "Šablonu katalogs jānorāda kā pilns ceļš, kas sākas ar \"/\", vai ar \"~/\" jūsu mājas mapei."},
    {"IDS_ERROR_BADHOME", "Mājas mapi \"%s\" nevar izmantot: tā nav atrasta vai tās nosaukums nav derīgs lokalizācijas rakstzīmju kodējumā. Nekas netika instalēts. Palaidiet instalēšanas programmu lokalizācijā, kuras kodējums atbilst failu nosaukumiem (piemēram, UTF-8 lokalizācijā)."},
    {"IDS_ERROR_BADFOLDER", "Katalogu \"%s\" nevar izmantot: tā nosaukums nav derīgs lokalizācijas rakstzīmju kodējumā. Izvēlieties citu katalogu."},
    {"IDS_BUTTON_YES", "_Jā"},
    {"IDS_BUTTON_NO", "_Nē"},
    {"IDS_BUTTON_OK", "_Labi"},
    {"IDS_HELP",
     "Instalē konfigurācijas šablonus no komplekta qrw5.efd, kas atrodas blakus šai\n"
     "programmai (vai darba katalogā, ja pirmais arguments ir \"usecwd\"), šablonu\n"
     "katalogā.\n"
     "\n"
     "  usecwd         meklēt qrw5.efd darba katalogā\n"
     "  --kit CEĻŠ     instalēt komplektu CEĻŠ qrw5.efd vietā (relatīvu ceļu\n"
     "                 skaita no darba kataloga), pārbaudot to pēc blakus esošā\n"
     "                 CEĻŠ.sha256; arī -n un --verify to lasa\n"
     "  -S             automātiska instalācija: instalēt piedāvātajā katalogā bez\n"
     "                 jautājumiem; bez displeja instalācija notiek bez neviena\n"
     "                 loga un ziņo standarta kļūdu izvadē\n"
     "  --unattended   skriptiem un datoru parkiem: instalēt kā ar -S, bet nekad\n"
     "                 neatvērt logu un ne uz vienu negaidīt neatkarīgi no displeja\n"
     "  -DDIR, -D DIR  instalēt DIR piedāvātā kataloga vietā: pilns ceļš vai ceļš,\n"
     "                 kas sākas ar ~/\n"
     "  -LCODE         saskarnes valoda: ru uk en lv lt bg de ro ka kk vi tr\n"
     "                 (citādi nosaka pēc lokalizācijas, pēc noklusējuma angļu)\n"
     "  --mode TIESĪBAS\n"
     "                 no jauna izveidoto failu piekļuves tiesības (astotnieku\n"
     "                 sistēmā, piem., 0644 — lasīt var visi) 0660 bez umask\n"
     "                 vietā; aizstāts fails saglabā savējās\n"
     "  --require-checksum\n"
     "                 noraidīt komplektu bez kontrolsummas faila qrw5.efd.sha256\n"
     "                 (komplekts ar šādu failu tiek pārbaudīts vienmēr)\n"
     "  -h, --help     parādīt šo tekstu\n"
     "  -V, --version  parādīt programmas versiju\n"
     "  -n, --dry-run  parādīt, ko instalācija darītu, pa rindai katram failam\n"
     "                 (copy, replace vai keep, baiti, nosaukums), neko nemainot;\n"
     "                 logs netiek atvērts\n"
     "  --json         beigās standarta izvadē viens JSON objekts: statuss,\n"
     "                 rezultāts, katalogs, skaitītāji, ilgums un kļūdas iemesls\n"
     "  --log FAILS    rakstīt palaišanas žurnālu (rinda katram failam) arī\n"
     "                 FAILĀ\n"
     "  --keep-changed saglabāt veidnes, ko mainījāt kopš pēdējās palaišanas,\n"
     "                 nevis aizstāt tās ar komplekta veidnēm\n"
     "  --verify       salīdzināt šablonu katalogu ar tā instalācijas ierakstu un\n"
     "                 komplektu, viena rinda katram failam (ok, changed, outdated,\n"
     "                 removed, foreign, missing, unreadable), neko nemainot;\n"
     "                 statuss 0, ja visi faili ir kārtībā, citādi 1; 2, ja nav ar\n"
     "                 ko salīdzināt\n"
     "  --history      parādīt saglabātās šablonu kataloga paaudzes, pa rindai\n"
     "                 katrai (numurs, datums, kas to izveidoja, saglabātie faili)\n"
     "  --undo[=N]     atgriezt šablonu katalogu stāvoklī pirms pēdējās\n"
     "                 instalācijas (vai paaudzes N); faili, ko pēc tam mainījāt,\n"
     "                 paliek neskarti; arī atsaukšanu var atsaukt\n"
     "  --restore FAILS\n"
     "                 atgūt FAILU no jaunākās paaudzes, kurā saglabāta tā versija\n"
     "                 (jūsu vai komplekta, ja savējo paturējāt)\n"
     "  --keep-history N\n"
     "                 glabāt pēdējās N paaudzes (ja nav norādīts, 10, ne vairāk\n"
     "                 kā 256 MiB); 0 neglabā nevienu\n"
     "\n"
     "Katra opcija ir viens vesels arguments. -S un -L var rakstīt arī ar '/' un\n"
     "mazajiem burtiem (/S, /s, -s, /Lde, -lde); -d ir tas pats, kas -D. Bez -S\n"
     "ir nepieciešams displejs. Jebkurš cits arguments (tikai ceļš, -Sn, nezināms\n"
     "valodas kods) un otrs -D vai -L aptur programmu ar statusu 2, pirms kaut kas\n"
     "tiek instalēts.\n"
     "\n"
     "Izejas statuss:\n"
     "  0  instalēts\n"
     "  1  instalācija neizdevās; šablonu katalogs tika atjaunots\n"
     "  2  nevarēja sākt: komplekta nav vai tas ir bojāts, par maz vietas, nav\n"
     "     šablonu kataloga vai tas nav pilns ceļš, nezināms arguments vai nav\n"
     "     displeja\n"
     "  3  atcēla lietotājs vai signāls SIGINT, SIGTERM vai SIGHUP; šablonu\n"
     "     katalogs tika atjaunots"},
    {"IDS_CANCELLED_FINISH", "Instalācija atcelta. Šablonu katalogs ir tāds pats kā pirms instalācijas."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Instalācija atcelta. Ne visus failus izdevās atjaunot: pārējie ir saglabāti mapē %s."},
    {"IDS_ERROR_NOTRECORDED", "Šablonu katalogs netika ierakstīts failā %s: %s."},
    {"IDS_ERROR_NOLOG", "Šīs instalēšanas žurnālu neizdevās ierakstīt failā %s: %s."},
    {"IDS_SPACE_SIZES", "Nepieciešams %s, brīvs %s."},
    {"IDS_RECOVERED", "Iepriekšējā instalācija šablonu katalogā %s tika pārtraukta. Katalogs ir atjaunots tādā stāvoklī, kāds tas bija pirms tās."},
    {"IDS_ERROR_BUSY", "Šablonu katalogā %s jau notiek cita instalācija. Pagaidiet, līdz tā beidzas, un palaidiet instalācijas programmu vēlreiz."},
    {"IDS_ERROR_NOTAFILE", "nav parasts fails"},
    {"IDS_SUMMARY", "Faili nokopēti: %s, aizstāti: %s, jau aktuāli: %s."},
    {"IDS_RECOVERED_PARTLY", "Iepriekšējā instalācija šablonu katalogā %s tika pārtraukta. Ne visus failus izdevās atjaunot: pārējie ir saglabāti mapē %s."},
    {"IDS_RECOVERY_NOTREACHED", "Atstāti neskarti, jo mape ceļā uz tiem ir simboliskā saite vai nav sasniedzama: %s."},
    {"IDS_JOURNAL_LEFT", "Pārtrauktas instalācijas ieraksts, %s, ir atstāts neskarts: %s."},
    {"IDS_DOUBT_OLDER", "to ierakstīja vecāka instalācijas programmas versija, un tās saglabātie faili var atrasties šajā mapē"},
    {"IDS_DOUBT_NOTOWNED", "pieder citam lietotājam"},
    {"IDS_DOUBT_OPEN", "citi lietotāji var to lasīt vai mainīt"},
    {"IDS_DOUBT_LINK", "ir simboliskā saite"},
    {"IDS_DOUBT_UNREGISTERED", "neviena jūsu instalācija to nav reģistrējusi"},
    {"IDS_DOUBT_SECRET", "tas neatbilst instalācijai, kas to reģistrēja"},
    {"IDS_DOUBT_DAMAGED", "tas ir bojāts vai norāda failus ārpus šablonu kataloga"},
    {"IDS_DOUBT_MOVED", "šablonu katalogs vairs nav tas, kurā tas tika izveidots"},
    {"IDS_ERROR_STATEDIR", "Mapi %s, kurā instalācijas programma seko notiekošajām instalācijām, nevar izmantot: %s. Padariet to par savu mapi, kurā rakstīt varat tikai jūs, un palaidiet instalācijas programmu vēlreiz."},
    {"IDS_STATE_NOTDIR", "nav mape"},
    {"IDS_STATE_OPEN", "citi lietotāji var tajā rakstīt"},
    {"IDS_RECOVERY_PENDING", "Vispirms tiks atsaukta pārtrauktā instalācija šablonu katalogā %s; plāns rāda katalogu tādu, kāds tas būs pēc tam."},
    {"IDS_ERROR_LINKLEVEL", "vietā, kur vajadzīga mape, ir simboliskā saite, un instalācija neraksta caur saitēm"},
    {"IDS_PROGRESS_PERCENT", "%s%"},
    {"IDS_SUCCESS_COUNTS", "Šabloni atrodas katalogā %s.\nNokopēti faili: %s. Jau aktuāli: %s."},
    {"IDS_SUCCESS_UPTODATE", "Šabloni katalogā %s jau ir aktuāli (faili: %s): nekas netika nokopēts."},
    {"IDS_ERROR_NOVIEWER", "Aprakstu %s nevar atvērt: netika atrasta programma dokumentu atvēršanai (xdg-open). Atveriet failu ar piemērotu programmu."},
    {"IDS_VERIFY_NOTARGET", "Šablonu katalogu %s nevar nolasīt: %s."},
    {"IDS_VERIFY_NORECORD", "Šablonu katalogam %s nav instalācijas ieraksta: faili tiek salīdzināti tikai ar komplektu."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Šablonu kataloga %s instalācijas ieraksts ir bojāts un netiek izmantots."},
    {"IDS_VERIFY_NEWERRECORD", "Šablonu kataloga %s instalācijas ierakstu ir rakstījusi jaunāka instalācijas programmas versija, tāpēc tas netiek izmantots."},
    {"IDS_VERIFY_BADKIT", "Komplektu %s nevar nolasīt vai tas ir bojāts, tāpēc tas netiek izmantots."},
    {"IDS_VERIFY_NOTHING", "Šablonu katalogu %s nevar pārbaudīt: nav ne izmantojama instalācijas ieraksta, ne komplekta, ar ko to salīdzināt."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify un --dry-run nevar izmantot kopā: nekas netika darīts."},
    {"IDS_ERROR_TWOMODES", "%s un %s nevar izmantot kopā: nekas netika darīts."},
    {"IDS_CHANGED_REPLACED", "Aizstāti jūsu mainītie šabloni: %s; jūsu versijas ir saglabātas: qrw5-setup --undo tās atjauno."},
    {"IDS_CHANGED_KEPT", "Atstāti jūsu mainītie šabloni: %s; komplekta versijas ir saglabātas vēsturē: qrw5-setup --restore FILE instalē jebkuru no tām."},
    {"IDS_HISTORY_DROPPED", "Dzēstas vecākas vēstures paaudzes: %s."},
    {"IDS_HISTORY_NONE", "Šablonu katalogam %s nav vēstures."},
    {"IDS_UNDO_DONE", "Paaudze %s (šablonu katalogs %s) ir atsaukta. Atjaunoti faili: %s, noņemti: %s."},
    {"IDS_UNDO_LEFT", "Atstāti neskarti, jo tie tika mainīti pēc tās instalācijas: %s."},
    {"IDS_UNDO_NOTHING", "Šablonu kataloga %s vēsturē vairs nav nekā, ko atsaukt."},
    {"IDS_UNDO_NOTSTANDING", "Paaudze %s (šablonu katalogs %s) neeksistē vai jau ir atsaukta."},
    {"IDS_RESTORE_DONE", "Fails %s atjaunots no paaudzes %s."},
    {"IDS_RESTORE_NOTKEPT", "Neviena šablonu kataloga %s vēstures paaudze nesatur failu %s."},
    {"IDS_RESTORE_BADPATH", "%s nav fails šablonu katalogā %s."},
    {"IDS_HISTORY_FAILED", "Šablonu katalogu %s neizdevās mainīt: %s. Tas ir tāds pats kā iepriekš."},
    {"IDS_CHANGED_QUESTION", "Kopš pēdējās instalēšanas šie šabloni ir mainīti, un komplektā ir to jaunākas versijas:\n\n%s\n\nVai aizstāt tos ar komplekta versijām vai paturēt jūsu versijas tādas, kādas tās ir?"},
    {"IDS_CHANGED_REPLACE", "_Aizstāt, saglabājot manas versijas"},
    {"IDS_CHANGED_KEEP", "_Paturēt manas versijas"},
    {"IDS_CHANGED_MORE", "un vēl %s"},
    {"IDS_BROWSE", "_Pārlūkot…"},
    {"IDS_BROWSE_TIP", "Izvēlēties šablonu katalogu mapju logā"},
    {"IDS_BOX_ERROR", "Kļūda"},
    {"IDS_BOX_QUESTION", "Jautājums"},
    {"IDS_BOX_MESSAGE", "Ziņojums"},
    {"IDS_BUTTON_OPEN", "_Atvērt"},
    {"IDS_MENU_CUT", "Izgriez_t"},
    {"IDS_MENU_COPY", "_Kopēt"},
    {"IDS_MENU_PASTE", "_Ielīmēt"},
    {"IDS_MENU_DELETE", "_Dzēst"},
    {"IDS_MENU_SELECTALL", "Izvēlēties _visu"},
    {"IDS_MENU_INPUTMETHODS", "I_evades metodes"},
    {"IDS_MENU_UNICODE", "Ievietot Unicode vadības _rakstzīmi"},
    {"IDS_PROGRESS_FILE", "Fails %s no %s: %s"},
    {"IDS_PROGRESS_TARGET", "Instalēšana šablonu katalogā %s..."},
    {"IDS_ERROR_VIEWERFAILED", "Aprakstu %s neizdevās atvērt: dokumentu atvēršanas programma (xdg-open) beidzās ar kodu %s. Atveriet failu ar piemērotu programmu."},
    {"IDS_USAGE", "Lietošana: qrw5-setup [usecwd] [--kit CEĻŠ] [-S | --unattended] [-D DIR] [-LCODE] [--mode TIESĪBAS] [-n] [--verify] [--json] [--require-checksum] [--log FAILS] [--keep-changed] [--history] [--undo[=N]] [--restore FAILS] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Informācija"},
    {"IDS_ROLLING_BACK", "Notiek izmaiņu atsaukšana..."},
    {"IDS_ERROR_TARGETUNUSABLE", "Mapi %s nevar izmantot: %s. Izvēlieties citu mapi."},
    {"IDS_TARGET_WAITING", "Gaida, līdz beigsies cita instalēšana mapē %s..."},
    {"IDS_TARGET_INUSE", "Mapi %s izmanto cita instalēšana. Pagaidiet, līdz tā beigsies, vai izvēlieties citu mapi."},
};
}  // namespace

// As with the other editions, extern is what lets code outside this file refer to a
// namespace-scope const object. The pair count is the array size over the element size, 111 here.
// It tracks the array by itself, so a new key needs only a new pair above. The code "lv" matches
// the entry listed for Latvian in the -L line of IDS_HELP. The table and its strings have static
// storage, so the pointer and count stay valid for the program's lifetime.
extern const ResLanguageSource kLanguage_lv = {
    4, "lv", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
