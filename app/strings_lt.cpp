// Lithuanian (lt), LangIdType 5: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// The Lithuanian table holds 111 pairs and covers every key of the Georgian and Kazakh tables plus
// many more. In many texts an underscore stands before one letter, as in "_Atgal" or "At_likta";
// the Georgian and Kazakh texts have none. IDS_HELP is written as adjacent string literals, which
// the compiler joins into one string. Each piece but the last ends in \n, so the line breaks are
// fixed by hand, and rewrapping means editing those pieces. Quotes inside texts are escaped as \".
// Multi-slot texts keep the same %s order as the Latvian edition: IDS_UNDO_DONE has four slots,
// IDS_PROGRESS_FILE three, and IDS_RESTORE_NOTKEPT names the catalog before the file.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigūracijos diegimas"},
    {"IDS_WIZARD_BACK", "< _Atgal"},
    {"IDS_WIZARD_NEXT", "_Toliau >"},
    {"IDS_WIZARD_FINISH", "At_likta"},
    {"IDS_WIZARD_CANCEL", "At_sisakyti"},
    {"IDS_ACCEPT_CANCEL", "Ar tikrai norite atsisakyti diegimo?"},
    {"IDS_WELCOME_TITLE", "Sveiki atvykę į diegimo programą"},
    {"IDS_DEFPRODUCT", "<Produktas>"},
    {"IDS_DEFPROVIDER", "<Tiekėjas>"},
    {"IDS_DESTINATION_PROMPT", "Nurodykite šablonų katalogo kelią. Diegimo programa įkels konfigūracijos šablonus ir failus į nurodytą katalogą."},
    {"IDS_TEMPLATE_CATALOG", "_Šablonų katalogas:"},
    {"IDS_SETUP_EMPTYTARGET", "Šablonų katalogo kelias tuščias. Nurodykite pilną katalogo kelią, prasidedantį \"/\", arba \"~/\", jei tai jūsų namų aplankas."},
    {"IDS_PREPARECOPY", "Pasiruošimas kopijuoti..."},
    {"IDS_PROGRESS_START", "Kopijuojami failai..."},
    {"IDS_INSTALL_FINISH", "Kopijavimo pabaiga..."},
    {"IDS_INSTALL_ERROR", "Diegimo klaida"},
    {"IDS_SUCCESS_FINISH", "Konfigūracija sėkmingai įdiegta."},
    {"IDS_SUCCESS_OPENDESCR", "_Atidaryti diegimo komplekto aprašymą"},
    {"IDS_ERROR_FINISH", "Diegimas nepavyko. Šablonų katalogas toks pat, koks buvo prieš diegimą."},
    {"IDS_ERROR_FINISH_PARTLY", "Diegimas nepavyko. Ne visus failus pavyko grąžinti: likusieji laikomi aplanke %s."},
    {"IDS_ERROR_NOSOURCE", "Nerastas diegimo komplekto failas qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Nepakanka vietos Temp kataloge."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Diegimo komplekto failas qrw5.efd sugadintas arba netinka šiai diegimo programai."},
    {"IDS_ERROR_NOCHECKSUM", "Kontrolinės sumos failas %s nerastas, o --require-checksum jo reikalauja: niekas neįdiegta."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Komplektas %s neatitinka savo kontrolinės sumos failo %s: komplektas buvo pakeistas ar sugadintas po kontrolinės sumos apskaičiavimo, arba kontrolinės sumos failas priklauso kitam komplektui ar jame nėra kontrolinės sumos. Niekas neįdiegta."},
    {"IDS_ERROR_NODISPLAY", "Grafinis ekranas nepasiekiamas. Paleiskite diegimo programą ekrane arba su -S automatiniam diegimui."},
    {"IDS_ERROR_NOGUI", "Nepavyksta įkelti grafinės sąsajos (%s). Įdiekite GTK 2 bibliotekas arba paleiskite diegimo programą su -S automatiniam diegimui."},
    {"IDS_ERROR_NOMODULE", "Nepavyksta įkelti grafinės sąsajos: nerastas jos modulis %s (ieškota aplankuose: %s). Nukopijuokite jį kartu su diegimo programa arba paleiskite diegimo programą su -S automatiniam diegimui."},
    {"IDS_ERROR_BADARG", "Nežinomas argumentas \"%s\": niekas neįdiegta. Paleiskite qrw5-setup --help, kad pamatytumėte parinktis."},
    {"IDS_ERROR_RELATIVETARGET", "Šablonų katalogas turi būti nurodytas pilnu keliu, prasidedančiu \"/\", arba \"~/\", jei tai jūsų namų aplankas."},
    {"IDS_ERROR_BADHOME", "Namų aplanko \"%s\" negalima naudoti: jis nerastas arba jo pavadinimas netinkamas lokalės simbolių koduotėje. Niekas neįdiegta. Paleiskite diegimo programą lokalėje, kurios koduotė atitinka failų vardus (pavyzdžiui, UTF-8 lokalėje)."},
    {"IDS_ERROR_BADFOLDER", "Katalogo \"%s\" negalima naudoti: jo pavadinimas netinkamas lokalės simbolių koduotėje. Pasirinkite kitą katalogą."},
    {"IDS_BUTTON_YES", "_Taip"},
    {"IDS_BUTTON_NO", "_Ne"},
    {"IDS_BUTTON_OK", "_Gerai"},
    {"IDS_HELP",
     "Įdiegia komplekto qrw5.efd, esančio šalia šios programos (arba darbiniame\n"
     "kataloge, jei pirmasis argumentas yra \"usecwd\"), konfigūracijos šablonus į\n"
     "šablonų katalogą.\n"
     "\n"
     "  usecwd         ieškoti qrw5.efd darbiniame kataloge\n"
     "  --kit KELIAS   įdiegti komplektą KELIAS vietoje qrw5.efd (santykinis\n"
     "                 kelias – nuo darbinio katalogo), tikrinant jį pagal šalia\n"
     "                 esantį KELIAS.sha256; -n ir --verify taip pat jį skaito\n"
     "  -S             automatinis diegimas: įdiegti į siūlomą katalogą\n"
     "                 neklausiant; be ekrano diegimas vyksta be jokio lango, o\n"
     "                 pranešimai rašomi į standartinį klaidų srautą\n"
     "  --unattended   scenarijams ir kompiuterių parkams: įdiegti kaip su -S, bet\n"
     "                 niekada neatidaryti lango ir nieko nelaukti, nesvarbu, ar yra\n"
     "                 ekranas\n"
     "  -DDIR, -D DIR  įdiegti į DIR vietoje siūlomo katalogo: pilnas kelias arba\n"
     "                 kelias, prasidedantis ~/\n"
     "  -LCODE         sąsajos kalba: ru uk en lv lt bg de ro ka kk vi tr (kitu\n"
     "                 atveju imama iš lokalės, o jei nepavyksta – anglų)\n"
     "  --mode TEISĖS  naujai sukuriamų failų prieigos teisės (aštuntainės,\n"
     "                 pvz., 0644 – skaityti gali visi) vietoje 0660 be umask;\n"
     "                 pakeistas failas išlaiko savąsias\n"
     "  --require-checksum\n"
     "                 atmesti komplektą be kontrolinės sumos failo qrw5.efd.sha256\n"
     "                 (komplektas su tokiu failu tikrinamas visada)\n"
     "  -h, --help     rodyti šį tekstą\n"
     "  -V, --version  rodyti programos versiją\n"
     "  -n, --dry-run  parodyti, ką padarytų diegimas, po eilutę kiekvienam failui\n"
     "                 (copy, replace arba keep, baitai, pavadinimas), nieko\n"
     "                 nekeičiant; langas neatidaromas\n"
     "  --json         pabaigoje į standartinę išvestį vienas JSON objektas:\n"
     "                 būsena, rezultatas, katalogas, skaitikliai, trukmė ir\n"
     "                 klaidos priežastis\n"
     "  --log FAILAS   paleidimo žurnalą (eilutė kiekvienam failui) rašyti ir į\n"
     "                 FAILĄ\n"
     "  --keep-changed palikti šablonus, kuriuos pakeitėte po paskutinio\n"
     "                 paleidimo, užuot pakeitus juos rinkinio šablonais\n"
     "  --verify       palyginti šablonų katalogą su jo diegimo įrašu ir\n"
     "                 komplektu, po eilutę kiekvienam failui (ok, changed,\n"
     "                 outdated, removed, foreign, missing, unreadable), nieko\n"
     "                 nekeičiant; būsena 0, jei visi failai tvarkingi, kitaip 1;\n"
     "                 2, jei nėra su kuo palyginti\n"
     "  --history      išvardyti išsaugotas šablonų katalogo kartas, po eilutę\n"
     "                 kiekvienai (numeris, data, kas ją sukūrė, išsaugoti failai)\n"
     "  --undo[=N]     grąžinti šablonų katalogą į būseną prieš paskutinį diegimą\n"
     "                 (arba prieš kartą N); po jo jūsų pakeisti failai lieka\n"
     "                 tokie, kokie yra; atšaukimą taip pat galima atšaukti\n"
     "  --restore FAILAS\n"
     "                 grąžinti FAILĄ iš naujausios kartos, kurioje išsaugota jo\n"
     "                 versija (jūsų arba komplekto, jei palikote savąją)\n"
     "  --keep-history N\n"
     "                 laikyti paskutines N kartas (10, jei nenurodyta, ne daugiau\n"
     "                 kaip 256 MiB); 0 – nelaikyti nė vienos\n"
     "\n"
     "Kiekviena parinktis yra vienas visas argumentas. -S ir -L taip pat galima\n"
     "rašyti su '/' ir mažosiomis raidėmis (/S, /s, -s, /Lde, -lde); -d reiškia\n"
     "-D. Be -S reikalingas ekranas. Bet koks kitas argumentas (vien kelias, -Sn,\n"
     "nežinomas kalbos kodas) ir antrasis -D ar -L sustabdo programą su būsena 2,\n"
     "kol dar niekas neįdiegta.\n"
     "\n"
     "Išėjimo būsena:\n"
     "  0  įdiegta\n"
     "  1  diegimas nepavyko; šablonų katalogas atkurtas\n"
     "  2  nepavyko pradėti: komplekto nėra arba jis sugadintas, per mažai vietos,\n"
     "     nėra šablonų katalogo arba jo kelias nepilnas, nežinomas argumentas arba\n"
     "     nėra ekrano\n"
     "  3  nutraukė naudotojas arba signalas SIGINT, SIGTERM ar SIGHUP; šablonų\n"
     "     katalogas atkurtas"},
    {"IDS_CANCELLED_FINISH", "Diegimas atšauktas. Šablonų katalogas toks pat, koks buvo prieš diegimą."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Diegimas atšauktas. Ne visus failus pavyko grąžinti: likusieji laikomi aplanke %s."},
    {"IDS_ERROR_NOTRECORDED", "Šablonų katalogas nebuvo įrašytas į failą %s: %s."},
    {"IDS_ERROR_NOLOG", "Šio diegimo žurnalo nepavyko įrašyti į %s: %s."},
    {"IDS_SPACE_SIZES", "Reikia %s, laisva %s."},
    {"IDS_RECOVERED", "Ankstesnis diegimas į šablonų katalogą %s buvo nutrauktas. Katalogas atkurtas toks, koks buvo prieš tą diegimą."},
    {"IDS_ERROR_BUSY", "Į šablonų katalogą %s jau vyksta kitas diegimas. Palaukite, kol jis baigsis, ir paleiskite diegimo programą iš naujo."},
    {"IDS_ERROR_NOTAFILE", "ne paprastas failas"},
    {"IDS_SUMMARY", "Nukopijuota failų: %s, pakeista: %s, jau naujausi: %s."},
    {"IDS_RECOVERED_PARTLY", "Ankstesnis diegimas į šablonų katalogą %s buvo nutrauktas. Ne visus failus pavyko grąžinti: likusieji laikomi aplanke %s."},
    {"IDS_RECOVERY_NOTREACHED", "Palikti nepakeisti, nes aplankas kelyje iki jų yra simbolinė nuoroda arba nepasiekiamas: %s."},
    {"IDS_JOURNAL_LEFT", "Nutraukto diegimo įrašas, %s, paliktas nepakeistas: %s."},
    {"IDS_DOUBT_OLDER", "jį įrašė ankstesnė diegimo programos versija, ir jos išsaugoti failai gali būti tame aplanke"},
    {"IDS_DOUBT_NOTOWNED", "priklauso kitam naudotojui"},
    {"IDS_DOUBT_OPEN", "kiti naudotojai gali jį skaityti arba keisti"},
    {"IDS_DOUBT_LINK", "tai simbolinė nuoroda"},
    {"IDS_DOUBT_UNREGISTERED", "jo neužregistravo nė vienas jūsų diegimas"},
    {"IDS_DOUBT_SECRET", "jis neatitinka jį užregistravusio diegimo"},
    {"IDS_DOUBT_DAMAGED", "jis sugadintas arba jame nurodyti failai už šablonų katalogo ribų"},
    {"IDS_DOUBT_MOVED", "šablonų katalogas jau nebe tas, kuriame jis buvo sukurtas"},
    {"IDS_ERROR_STATEDIR", "Aplanko %s, kuriame diegimo programa seka vykstančius diegimus, negalima naudoti: %s. Padarykite jį savo aplanku, į kurį rašyti galite tik jūs, ir paleiskite diegimo programą iš naujo."},
    {"IDS_STATE_NOTDIR", "ne aplankas"},
    {"IDS_STATE_OPEN", "kiti naudotojai gali į jį rašyti"},
    {"IDS_RECOVERY_PENDING", "Pirmiausia bus atšauktas nutrauktas diegimas į šablonų katalogą %s; plane katalogas parodytas toks, koks jis bus po to."},
    {"IDS_ERROR_LINKLEVEL", "ten, kur reikia aplanko, yra simbolinė nuoroda, o diegimas nerašo per nuorodas"},
    {"IDS_PROGRESS_PERCENT", "%s %"},
    {"IDS_SUCCESS_COUNTS", "Šablonai yra kataloge %s.\nNukopijuota failų: %s. Jau naujausi: %s."},
    {"IDS_SUCCESS_UPTODATE", "Šablonai kataloge %s jau naujausi (failų: %s): nieko nenukopijuota."},
    {"IDS_ERROR_NOVIEWER", "Aprašymo %s atidaryti nepavyko: nerasta dokumentų atidarymo programa (xdg-open). Atidarykite failą tinkama programa."},
    {"IDS_VERIFY_NOTARGET", "Šablonų katalogo %s nepavyksta perskaityti: %s."},
    {"IDS_VERIFY_NORECORD", "Šablonų katalogui %s nėra diegimo įrašo: failai lyginami tik su komplektu."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Šablonų katalogo %s diegimo įrašas sugadintas ir nenaudojamas."},
    {"IDS_VERIFY_NEWERRECORD", "Šablonų katalogo %s diegimo įrašą sukūrė naujesnė diegimo programos versija, todėl jis nenaudojamas."},
    {"IDS_VERIFY_BADKIT", "Komplekto %s nepavyksta perskaityti arba jis sugadintas, todėl jis nenaudojamas."},
    {"IDS_VERIFY_NOTHING", "Šablonų katalogo %s patikrinti neįmanoma: nėra nei tinkamo diegimo įrašo, nei komplekto, su kuriais jį būtų galima palyginti."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify ir --dry-run negalima naudoti kartu: nieko nepadaryta."},
    {"IDS_ERROR_TWOMODES", "%s ir %s negalima naudoti kartu: nieko nepadaryta."},
    {"IDS_CHANGED_REPLACED", "Šablonų, kuriuos buvote pakeitę, pakeista komplekto versijomis: %s; jūsų versijos išsaugotos: qrw5-setup --undo jas grąžins."},
    {"IDS_CHANGED_KEPT", "Šablonų, kuriuos buvote pakeitę, palikta: %s; komplekto versijos išsaugotos istorijoje: qrw5-setup --restore FILE įdiegia bet kurią iš jų."},
    {"IDS_HISTORY_DROPPED", "Pašalinta senesnių istorijos kartų: %s."},
    {"IDS_HISTORY_NONE", "Šablonų katalogas %s neturi istorijos."},
    {"IDS_UNDO_DONE", "Karta %s (šablonų katalogas %s) atšaukta. Grąžinta failų: %s, pašalinta: %s."},
    {"IDS_UNDO_LEFT", "Palikti tokie, kokie yra, nes buvo pakeisti po to diegimo: %s."},
    {"IDS_UNDO_NOTHING", "Šablonų katalogo %s istorijoje nebeliko nieko, ką būtų galima atšaukti."},
    {"IDS_UNDO_NOTSTANDING", "Karta %s (šablonų katalogas %s) neegzistuoja arba jau atšaukta."},
    {"IDS_RESTORE_DONE", "Failas %s atkurtas iš kartos %s."},
    {"IDS_RESTORE_NOTKEPT", "Nė viena šablonų katalogo %s istorijos karta neturi failo %s."},
    {"IDS_RESTORE_BADPATH", "%s nėra failas šablonų kataloge %s."},
    {"IDS_HISTORY_FAILED", "Šablonų katalogo %s pakeisti nepavyko: %s. Jis liko toks, koks buvo."},
    {"IDS_CHANGED_QUESTION", "Po paskutinio diegimo pakeitėte šiuos šablonus, o komplekte yra naujesnės jų versijos:\n\n%s\n\nPakeisti juos komplekto versijomis ar palikti jūsų versijas tokias, kokios yra?"},
    {"IDS_CHANGED_REPLACE", "_Pakeisti, išsaugant mano versijas"},
    {"IDS_CHANGED_KEEP", "Pa_likti mano versijas"},
    {"IDS_CHANGED_MORE", "ir dar %s"},
    {"IDS_BROWSE", "_Naršyti…"},
    {"IDS_BROWSE_TIP", "Pasirinkti šablonų katalogą aplankų lange"},
    {"IDS_BOX_ERROR", "Klaida"},
    {"IDS_BOX_QUESTION", "Klausimas"},
    {"IDS_BOX_MESSAGE", "Pranešimas"},
    {"IDS_BUTTON_OPEN", "_Atverti"},
    {"IDS_MENU_CUT", "Iški_rpti"},
    {"IDS_MENU_COPY", "_Kopijuoti"},
    {"IDS_MENU_PASTE", "Į_dėti"},
    {"IDS_MENU_DELETE", "_Trinti"},
    {"IDS_MENU_SELECTALL", "Pažymėti _viską"},
    {"IDS_MENU_INPUTMETHODS", "Įvesties _metodai"},
    {"IDS_MENU_UNICODE", "Įterpti _Unicode valdymo simbolį"},
    {"IDS_PROGRESS_FILE", "Failas %s iš %s: %s"},
    {"IDS_PROGRESS_TARGET", "Diegiama į šablonų katalogą %s..."},
    {"IDS_ERROR_VIEWERFAILED", "Aprašymo %s atidaryti nepavyko: dokumentų atidarymo programa (xdg-open) baigė darbą su kodu %s. Atidarykite failą tinkama programa."},
    {"IDS_USAGE", "Naudojimas: qrw5-setup [usecwd] [--kit KELIAS] [-S | --unattended] [-D DIR] [-LCODE] [--mode TEISĖS] [-n] [--verify] [--json] [--require-checksum] [--log FAILAS] [--keep-changed] [--history] [--undo[=N]] [--restore FAILAS] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Informacija"},
    {"IDS_ROLLING_BACK", "Atšaukiami pakeitimai..."},
    {"IDS_ERROR_TARGETUNUSABLE", "Aplanko %s negalima naudoti: %s. Pasirinkite kitą aplanką."},
    {"IDS_TARGET_WAITING", "Laukiama, kol baigsis kitas diegimas į %s..."},
    {"IDS_TARGET_INUSE", "Aplanką %s naudoja kitas diegimas. Palaukite, kol jis baigsis, arba pasirinkite kitą aplanką."},
};
}  // namespace

// extern gives this const table the external linkage it would lack by default, so other files can
// refer to kLanguage_lt. The count is computed from sizeof, not from source lines. IDS_HELP spans
// dozens of lines but is still one pair, so the result is 111 even though the array spans far more
// lines than that. The code "lt" is the same spelling that the -L line of IDS_HELP lists among the
// interface languages.
extern const ResLanguageSource kLanguage_lt = {
    5, "lt", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
