// Romanian (ro), LangIdType 8: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Maps each resource key to its Romanian text. Keys are plain strings, so a key spelled
// differently here is a different key from the one in the other tables. This table holds the same
// 111 keys in the same order as the Turkish one. Each %s marks where a value goes. Keep as many
// per text, in the same sense order, as the other tables have. For example, IDS_UNDO_DONE holds
// four: generation, catalog, files put back, files removed. The unnamed namespace gives kPairs
// internal linkage, so every language file can use that name without a clash at link time.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Instalarea configuraţiei"},
    {"IDS_WIZARD_BACK", "< Îna_poi"},
    {"IDS_WIZARD_NEXT", "Î_nainte >"},
    {"IDS_WIZARD_FINISH", "_Finalizare"},
    {"IDS_WIZARD_CANCEL", "_Revocare"},
    {"IDS_ACCEPT_CANCEL", "Doriţi să anulaţi instalarea?"},
    {"IDS_WELCOME_TITLE", "Bine aţi venit în programul de instalare a produsului"},
    {"IDS_DEFPRODUCT", "<Produs>"},
    {"IDS_DEFPROVIDER", "<Furnizor>"},
    {"IDS_DESTINATION_PROMPT", "Indicaţi calea către catalogul de şabloane. Programul va instala şabloanele şi fişierele configuraţiei în catalogul indicat."},
    {"IDS_TEMPLATE_CATALOG", "_Catalogul şabloanelor:"},
    {"IDS_SETUP_EMPTYTARGET", "Calea către catalogul de şabloane este goală. Indicaţi calea completă a unui catalog, care începe cu \"/\" sau cu \"~/\" pentru folderul dvs. personal."},
    {"IDS_PREPARECOPY", "Pregătire pentru copiere..."},
    {"IDS_PROGRESS_START", "Se execută copierea fişierelor..."},
    {"IDS_INSTALL_FINISH", "Finalizarea copierii..."},
    {"IDS_INSTALL_ERROR", "Eroare la instalare"},
    {"IDS_SUCCESS_FINISH", "Configuraţia a fost instalată cu succes."},
    {"IDS_SUCCESS_OPENDESCR", "_Deschiderea descrierii distribuţiei"},
    {"IDS_ERROR_FINISH", "Instalarea a eşuat. Catalogul de şabloane este aşa cum era înainte."},
    {"IDS_ERROR_FINISH_PARTLY", "Instalarea a eşuat. Nu toate fişierele au putut fi puse înapoi: celelalte sunt păstrate în folderul %s."},
    {"IDS_ERROR_NOSOURCE", "Fişierul kit-ului de instalare qrw5.efd nu a fost găsit."},
    {"IDS_ERROR_NOSPACE", "Spațiu insuficient în folderul Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Fişierul kit-ului de instalare qrw5.efd este defect sau nu este destinat acestui program de instalare."},
    {"IDS_ERROR_NOCHECKSUM", "Fişierul cu suma de control %s nu a fost găsit, iar --require-checksum îl cere: nu a fost instalat nimic."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Kitul %s nu corespunde fişierului său cu suma de control %s: kitul a fost modificat sau deteriorat după calcularea sumei de control, sau fişierul cu suma de control aparţine altui kit ori nu conţine nicio sumă de control. Nu a fost instalat nimic."},
    {"IDS_ERROR_NODISPLAY", "Nu este disponibil niciun afişaj grafic. Porniţi programul de instalare pe un afişaj sau cu -S pentru o instalare automată."},
    {"IDS_ERROR_NOGUI", "Interfaţa grafică nu poate fi încărcată (%s). Instalaţi bibliotecile GTK 2 sau porniţi programul de instalare cu -S pentru o instalare automată."},
    {"IDS_ERROR_NOMODULE", "Interfaţa grafică nu poate fi încărcată: modulul ei %s nu a fost găsit (căutat în: %s). Copiaţi-l împreună cu programul de instalare sau porniţi programul de instalare cu -S pentru o instalare automată."},
    {"IDS_ERROR_BADARG", "Argument necunoscut \"%s\": nu a fost instalat nimic. Rulaţi qrw5-setup --help pentru a vedea opţiunile."},
    {"IDS_ERROR_RELATIVETARGET", "Catalogul de şabloane trebuie să fie o cale completă, care începe cu \"/\" sau cu \"~/\" pentru folderul dvs. personal."},
    {"IDS_ERROR_BADHOME", "Folderul personal \"%s\" nu poate fi folosit: nu a fost găsit sau numele său nu este valid în codificarea caracterelor a localizării. Nu a fost instalat nimic. Porniţi programul de instalare într-o localizare a cărei codificare corespunde numelor de fişiere (de exemplu, o localizare UTF-8)."},
    {"IDS_ERROR_BADFOLDER", "Catalogul \"%s\" nu poate fi folosit: numele său nu este valid în codificarea caracterelor a localizării. Alegeţi alt catalog."},
    {"IDS_BUTTON_YES", "_Da"},
    {"IDS_BUTTON_NO", "_Nu"},
    {"IDS_BUTTON_OK", "_OK"},
    {"IDS_HELP",
     "Instalează şabloanele de configuraţie din kit-ul qrw5.efd, aflat lângă acest\n"
     "program (sau în directorul de lucru, dacă primul argument este \"usecwd\"),\n"
     "într-un catalog de şabloane.\n"
     "\n"
     "  usecwd         caută qrw5.efd în directorul de lucru\n"
     "  --kit CALE     instalează kitul CALE în locul lui qrw5.efd (o cale\n"
     "                 relativă porneşte de la catalogul de lucru), verificat cu\n"
     "                 CALE.sha256 de lângă el; şi -n şi --verify îl citesc\n"
     "  -S             instalare automată: instalează în catalogul propus fără\n"
     "                 întrebări; fără afişaj instalarea rulează fără nicio\n"
     "                 fereastră şi raportează la ieşirea standard de erori\n"
     "  --unattended   pentru scripturi şi parcuri de calculatoare: instalează ca\n"
     "                 -S, dar nu deschide niciodată o fereastră şi nu aşteaptă pe\n"
     "                 nimeni, oricare ar fi afişajul\n"
     "  -DDIR, -D DIR  instalează în DIR în locul catalogului propus: o cale\n"
     "                 completă sau una care începe cu ~/\n"
     "  -LCODE         limba interfeţei: ru uk en lv lt bg de ro ka kk vi tr\n"
     "                 (altfel luată din setările locale, iar în lipsa lor engleza)\n"
     "  --mode DREPTURI\n"
     "                 drepturile de acces ale fişierelor create din nou (în\n"
     "                 octal, de ex. 0644 – citire pentru toţi), în locul lui\n"
     "                 0660 fără umask; un fişier înlocuit le păstrează pe ale sale\n"
     "  --require-checksum\n"
     "                 refuză un kit fără fişierul de sumă de control\n"
     "                 qrw5.efd.sha256 (un kit cu acest fişier este verificat mereu)\n"
     "  -h, --help     afişează acest text\n"
     "  -V, --version  afişează versiunea programului\n"
     "  -n, --dry-run  afişează ce ar face instalarea, câte o linie pe fişier\n"
     "                 (copy, replace sau keep, octeţii, numele), fără să schimbe\n"
     "                 nimic; nu deschide nicio fereastră\n"
     "  --json         la sfârşit, un singur obiect JSON la ieşirea standard:\n"
     "                 starea, rezultatul, catalogul, contoarele, durata şi\n"
     "                 motivul unei erori\n"
     "  --log FIŞIER   scrie jurnalul rulării (un rând pentru fiecare fişier) şi\n"
     "                 în FIŞIER\n"
     "  --keep-changed păstrează şabloanele modificate de dvs. după ultima rulare,\n"
     "                 în loc să le înlocuiască cu cele din set\n"
     "  --verify       compară catalogul de şabloane cu înregistrarea instalării\n"
     "                 şi cu kitul, câte o linie pentru fiecare fişier (ok,\n"
     "                 changed, outdated, removed, foreign, missing, unreadable),\n"
     "                 fără a schimba nimic; starea 0 dacă toate fişierele sunt în\n"
     "                 ordine, altfel 1; 2 dacă nu există cu ce compara\n"
     "  --history      listează generaţiile păstrate ale catalogului de şabloane,\n"
     "                 câte o linie pentru fiecare (număr, dată, ce a creat-o,\n"
     "                 fişiere păstrate)\n"
     "  --undo[=N]     readuce catalogul de şabloane la starea dinaintea ultimei\n"
     "                 instalări (sau a generaţiei N); fişierele modificate de dvs.\n"
     "                 între timp rămân aşa cum sunt; o anulare poate fi şi ea\n"
     "                 anulată\n"
     "  --restore FIŞIER\n"
     "                 readuce FIŞIER din cea mai nouă generaţie care păstrează o\n"
     "                 versiune a lui (a dvs. sau a kitului, dacă aţi păstrat-o pe\n"
     "                 a dvs.)\n"
     "  --keep-history N\n"
     "                 păstrează ultimele N generaţii (10 dacă nu se specifică\n"
     "                 altfel, cel mult 256 MiB); 0 nu păstrează niciuna\n"
     "\n"
     "Fiecare opţiune este un singur argument întreg. -S şi -L pot fi scrise şi\n"
     "cu '/' şi cu litere mici (/S, /s, -s, /Lde, -lde); -d este -D. Fără -S este\n"
     "necesar un afişaj. Orice alt argument (o simplă cale, -Sn, un cod de limbă\n"
     "necunoscut) şi un al doilea -D sau -L opresc programul cu codul 2 înainte de\n"
     "a se instala ceva.\n"
     "\n"
     "Cod de ieşire:\n"
     "  0  instalat\n"
     "  1  instalarea a eşuat; catalogul de şabloane a fost restaurat\n"
     "  2  nu a putut porni: kit lipsă sau deteriorat, spaţiu insuficient, niciun\n"
     "     catalog de şabloane sau cale incompletă, un argument necunoscut sau\n"
     "     niciun afişaj\n"
     "  3  anulat de utilizator sau de SIGINT, SIGTERM sau SIGHUP; catalogul de\n"
     "     şabloane a fost restaurat"},
    {"IDS_CANCELLED_FINISH", "Instalarea a fost anulată. Catalogul de şabloane este aşa cum era înainte."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Instalarea a fost anulată. Nu toate fişierele au putut fi puse înapoi: celelalte sunt păstrate în folderul %s."},
    {"IDS_ERROR_NOTRECORDED", "Catalogul şabloanelor nu a fost înregistrat în fişierul %s: %s."},
    {"IDS_ERROR_NOLOG", "Jurnalul acestei instalări nu a putut fi scris în %s: %s."},
    {"IDS_SPACE_SIZES", "Necesar: %s, liber: %s."},
    {"IDS_RECOVERED", "O instalare anterioară în catalogul de şabloane %s a fost întreruptă. Catalogul a fost readus la starea dinaintea acelei instalări."},
    {"IDS_ERROR_BUSY", "În catalogul de şabloane %s se desfăşoară deja o altă instalare. Aşteptaţi să se termine şi porniţi din nou programul de instalare."},
    {"IDS_ERROR_NOTAFILE", "nu este un fişier obişnuit"},
    {"IDS_SUMMARY", "Fişiere copiate: %s, înlocuite: %s, deja actualizate: %s."},
    {"IDS_RECOVERED_PARTLY", "O instalare anterioară în catalogul de şabloane %s a fost întreruptă. Nu toate fişierele au putut fi puse înapoi: celelalte sunt păstrate în folderul %s."},
    {"IDS_RECOVERY_NOTREACHED", "Lăsate aşa cum sunt, deoarece un folder de pe calea către ele este o legătură simbolică sau nu poate fi accesat: %s."},
    {"IDS_JOURNAL_LEFT", "O înregistrare a unei instalări întrerupte, %s, a fost lăsată aşa cum este: %s."},
    {"IDS_DOUBT_OLDER", "a fost scrisă de o versiune anterioară a programului de instalare, iar fişierele păstrate de aceasta se pot afla în acel folder"},
    {"IDS_DOUBT_NOTOWNED", "aparţine altui utilizator"},
    {"IDS_DOUBT_OPEN", "alţi utilizatori o pot citi sau modifica"},
    {"IDS_DOUBT_LINK", "este o legătură simbolică"},
    {"IDS_DOUBT_UNREGISTERED", "niciuna dintre instalările dvs. nu a înregistrat-o"},
    {"IDS_DOUBT_SECRET", "nu corespunde instalării care a înregistrat-o"},
    {"IDS_DOUBT_DAMAGED", "este deteriorată sau indică fişiere din afara catalogului de şabloane"},
    {"IDS_DOUBT_MOVED", "catalogul de şabloane nu mai este cel în care a fost creată"},
    {"IDS_ERROR_STATEDIR", "Folderul %s, în care programul de instalare ţine evidenţa instalărilor în curs, nu poate fi folosit: %s. Faceţi din el un folder propriu, în care doar dvs. puteţi scrie, şi porniţi din nou programul de instalare."},
    {"IDS_STATE_NOTDIR", "nu este un folder"},
    {"IDS_STATE_OPEN", "alţi utilizatori pot scrie în el"},
    {"IDS_RECOVERY_PENDING", "Mai întâi va fi anulată o instalare întreruptă în catalogul de şabloane %s; planul arată catalogul aşa cum va rămâne după aceea."},
    {"IDS_ERROR_LINKLEVEL", "acolo unde este nevoie de un folder se află o legătură simbolică, iar instalarea nu scrie prin legături"},
    {"IDS_PROGRESS_PERCENT", "%s%"},
    {"IDS_SUCCESS_COUNTS", "Şabloanele se află în catalogul %s.\nFişiere copiate: %s. Deja actualizate: %s."},
    {"IDS_SUCCESS_UPTODATE", "Şabloanele din catalogul %s sunt deja actualizate (fişiere: %s): nu s-a copiat nimic."},
    {"IDS_ERROR_NOVIEWER", "Descrierea %s nu poate fi deschisă: nu a fost găsit niciun program pentru deschiderea documentelor (xdg-open). Deschideţi fişierul cu un program potrivit."},
    {"IDS_VERIFY_NOTARGET", "Catalogul de şabloane %s nu poate fi citit: %s."},
    {"IDS_VERIFY_NORECORD", "Nu există nicio înregistrare a instalării pentru catalogul de şabloane %s: fişierele sunt comparate doar cu kitul."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Înregistrarea instalării pentru catalogul de şabloane %s este deteriorată şi nu este folosită."},
    {"IDS_VERIFY_NEWERRECORD", "Înregistrarea instalării pentru catalogul de şabloane %s a fost scrisă de o versiune mai nouă a programului de instalare şi nu este folosită."},
    {"IDS_VERIFY_BADKIT", "Kitul %s nu poate fi citit sau este deteriorat şi nu este folosit."},
    {"IDS_VERIFY_NOTHING", "Catalogul de şabloane %s nu poate fi verificat: nu există nici o înregistrare a instalării utilizabilă, nici un kit cu care să fie comparat."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify şi --dry-run nu pot fi folosite împreună: nu s-a făcut nimic."},
    {"IDS_ERROR_TWOMODES", "%s şi %s nu pot fi folosite împreună: nu s-a făcut nimic."},
    {"IDS_CHANGED_REPLACED", "Şabloane modificate de dvs. care au fost înlocuite: %s; versiunile dvs. sunt păstrate: qrw5-setup --undo le readuce."},
    {"IDS_CHANGED_KEPT", "Şabloane modificate de dvs. care nu au fost înlocuite: %s; versiunile din kit sunt păstrate în istoric: qrw5-setup --restore FILE o instalează pe oricare dintre ele."},
    {"IDS_HISTORY_DROPPED", "Generaţii vechi şterse din istoric: %s."},
    {"IDS_HISTORY_NONE", "Nu există istoric pentru catalogul de şabloane %s."},
    {"IDS_UNDO_DONE", "Generaţia %s a catalogului de şabloane %s a fost anulată. Fişiere puse înapoi: %s, eliminate: %s."},
    {"IDS_UNDO_LEFT", "Lăsate aşa cum sunt, deoarece au fost modificate după acea instalare: %s."},
    {"IDS_UNDO_NOTHING", "În istoricul catalogului de şabloane %s nu a mai rămas nimic de anulat."},
    {"IDS_UNDO_NOTSTANDING", "Generaţia %s a catalogului de şabloane %s nu există sau a fost deja anulată."},
    {"IDS_RESTORE_DONE", "Fişierul %s a fost restaurat din generaţia %s."},
    {"IDS_RESTORE_NOTKEPT", "Nicio generaţie din istoricul catalogului de şabloane %s nu conţine fişierul %s."},
    {"IDS_RESTORE_BADPATH", "%s nu este un fişier din catalogul de şabloane %s."},
    {"IDS_HISTORY_FAILED", "Catalogul de şabloane %s nu a putut fi modificat: %s. Este aşa cum era înainte."},
    {"IDS_CHANGED_QUESTION", "Aţi modificat aceste şabloane de la ultima instalare, iar kitul conţine versiuni mai noi ale lor:\n\n%s\n\nLe înlocuiţi cu versiunile din kit sau vă păstraţi versiunile aşa cum sunt?"},
    {"IDS_CHANGED_REPLACE", "Î_nlocuieşte-le, păstrând versiunile mele"},
    {"IDS_CHANGED_KEEP", "_Păstrează versiunile mele"},
    {"IDS_CHANGED_MORE", "şi încă %s"},
    {"IDS_BROWSE", "Răs_foire…"},
    {"IDS_BROWSE_TIP", "Alegerea catalogului şabloanelor într-o fereastră de dosare"},
    {"IDS_BOX_ERROR", "Eroare"},
    {"IDS_BOX_QUESTION", "Întrebare"},
    {"IDS_BOX_MESSAGE", "Mesaj"},
    {"IDS_BUTTON_OPEN", "_Deschide"},
    {"IDS_MENU_CUT", "_Taie"},
    {"IDS_MENU_COPY", "_Copiază"},
    {"IDS_MENU_PASTE", "_Lipeşte"},
    {"IDS_MENU_DELETE", "Şter_ge"},
    {"IDS_MENU_SELECTALL", "Selectează t_ot"},
    {"IDS_MENU_INPUTMETHODS", "_Metode de introducere"},
    {"IDS_MENU_UNICODE", "_Inserează caracter de control Unicode"},
    {"IDS_PROGRESS_FILE", "Fişierul %s din %s: %s"},
    {"IDS_PROGRESS_TARGET", "Instalare în catalogul de şabloane %s..."},
    {"IDS_ERROR_VIEWERFAILED", "Descrierea %s nu a putut fi deschisă: programul pentru deschiderea documentelor (xdg-open) s-a încheiat cu codul %s. Deschideţi fişierul cu un program potrivit."},
    {"IDS_USAGE", "Utilizare: qrw5-setup [usecwd] [--kit CALE] [-S | --unattended] [-D DIR] [-LCODE] [--mode DREPTURI] [-n] [--verify] [--json] [--require-checksum] [--log FIŞIER] [--keep-changed] [--history] [--undo[=N]] [--restore FIŞIER] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Informaţie"},
    {"IDS_ROLLING_BACK", "Se anulează modificările..."},
    {"IDS_ERROR_TARGETUNUSABLE", "Dosarul %s nu poate fi folosit: %s. Alegeți alt dosar."},
    {"IDS_TARGET_WAITING", "Se așteaptă terminarea altei instalări în %s..."},
    {"IDS_TARGET_INUSE", "Dosarul %s este folosit de o altă instalare. Așteptați să se termine sau alegeți alt dosar."},
};
}  // namespace

// Publishes the Romanian table to other files. A const object at namespace scope would otherwise
// have internal linkage, so extern is what makes kLanguage_ro reachable. The count is the array's
// size divided by one element's size, so it follows edits to kPairs by itself: with 111 pairs it
// is 111, and adding one pair makes it 112 with nothing else to change. 8 and "ro" are the
// LangIdType and code named in the file header. "ro" is also among the codes that the -LCODE line
// of IDS_HELP lists.
extern const ResLanguageSource kLanguage_ro = {
    8, "ro", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
