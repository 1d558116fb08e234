// Kazakh (kk), LangIdType 10: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// The Kazakh table lists the same 26 keys, in the same order, as the Georgian one. Its anonymous
// namespace keeps this kPairs apart from the kPairs in every other language file. Every text is a
// UTF-8 literal, so Cyrillic letters such as Ә or Қ take more than one byte each. As in the other
// editions, IDS_ERROR_NOGUI, IDS_RECOVERED and IDS_ERROR_BUSY each carry a single %s.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Конфигурацияны орнату"},
    {"IDS_WIZARD_BACK", "< Артқа"},
    {"IDS_WIZARD_NEXT", "Әрі қарай >"},
    {"IDS_WIZARD_FINISH", "Дайын"},
    {"IDS_WIZARD_CANCEL", "Доғар"},
    {"IDS_ACCEPT_CANCEL", "Сіз орнатуды шынымен алып тастағыңыз келе ме?"},
    {"IDS_WELCOME_TITLE", "Өнімді орнату программасына қош келдіңіз"},
    {"IDS_DEFPRODUCT", "<Өнім>"},
    {"IDS_DEFPROVIDER", "<Жабдықтаушы>"},
    {"IDS_DESTINATION_PROMPT", "Үлгілер каталогына жолды көрсетіңіз..Орнату программасы көрсетілген каталогқа конфигурация үлгісі мен файлдарын орнатады."},
    {"IDS_TEMPLATE_CATALOG", "Үлгілер каталогы:"},
    {"IDS_SETUP_EMPTYTARGET", "Үлгілер каталогына дұрыс жолды көрсетіңіз."},
    {"IDS_PREPARECOPY", "Көшіруге дайындық..."},
    {"IDS_PROGRESS_START", "Файлдарды көшіру жүріп жатыр..."},
    {"IDS_INSTALL_FINISH", "Көшіруді аяқтау..."},
    {"IDS_INSTALL_ERROR", "Инсталляциялау кезіндегі қате"},
    {"IDS_SUCCESS_FINISH", "Конфигурация сәтті орнатылды."},
    {"IDS_SUCCESS_OPENDESCR", "Жабдықтау баяндамасын ашу"},
    {"IDS_ERROR_FINISH", "Орнату кезінде қате кетті. Орнату үзілді. Үлгілер каталогы өзгеріссіз қалды."},
    {"IDS_ERROR_NOSOURCE", " qrw5.efd орнату файлы жинағы табылған жоқ."},
    {"IDS_ERROR_NOSPACE", "Temp тізбегінде орын жеткіліксіз."},
    {"IDS_ERROR_DAMAGEDSOURCE", " qrw5.efd орнату файлы бүлінген немесе орнатудың осы программасы арналмаған."},
    {"IDS_ERROR_NODISPLAY", "Графикалық дисплей қолжетімсіз. Орнату программасын дисплейде немесе автоматты орнату үшін -S кілтімен іске қосыңыз."},
    {"IDS_ERROR_NOGUI", "Графикалық интерфейсті жүктеу мүмкін емес (%s). GTK 2 кітапханаларын орнатыңыз немесе автоматты орнату үшін орнату программасын -S кілтімен іске қосыңыз."},
    {"IDS_RECOVERED", "Үлгілер каталогына %s алдыңғы орнату үзілді. Каталог сол орнатуға дейінгі күйіне қайтарылды."},
    {"IDS_ERROR_BUSY", "Үлгілер каталогына %s басқа орнату жүріп жатыр. Оның аяқталуын күтіп, орнату бағдарламасын қайта іске қосыңыз."},
};
}  // namespace

// Without extern, this const object would have internal linkage and could not be named from
// another file. The element count is the array's byte size over one element's byte size, 26 here.
// It updates by itself when a pair is added or removed, so only the array needs editing. The table
// lives for the whole program, so handing out its address is enough.
extern const ResLanguageSource kLanguage_kk = {
    10, "kk", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
