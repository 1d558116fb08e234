// Bulgarian (bg), LangIdType 6: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Sits in an unnamed namespace, so each language file can call its array kPairs without a clash at
// link time; only kLanguage_bg below is seen outside. It holds 26 pairs, against 111 in the German
// and English tables. LoadResString falls back to no other language, so under Bulgarian a key
// found only in those tables, such as IDS_HELP or IDS_ERROR_FINISH_PARTLY, yields an empty string.
// IDS_RECOVERED and IDS_ERROR_BUSY each carry one %s here, as in the other tables.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Инсталиране на конфигурация"},
    {"IDS_WIZARD_BACK", "< Назад"},
    {"IDS_WIZARD_NEXT", "Напред >"},
    {"IDS_WIZARD_FINISH", "Готово"},
    {"IDS_WIZARD_CANCEL", "Отказ"},
    {"IDS_ACCEPT_CANCEL", "Дейстително ли желаете да отмените инсталацията?"},
    {"IDS_WELCOME_TITLE", "Добре долшли в инсталационната програма на продукта"},
    {"IDS_DEFPRODUCT", "<Продукт>"},
    {"IDS_DEFPROVIDER", "<Доставчик>"},
    {"IDS_DESTINATION_PROMPT", "Задайте път към каталога с шаблоните. Инсталационната програма задава шаблони и файлове на конфигурации в указания каталог."},
    {"IDS_TEMPLATE_CATALOG", "Каталог със шаблони:"},
    {"IDS_SETUP_EMPTYTARGET", "Задайте коректния път към каталога със шаблоните."},
    {"IDS_PREPARECOPY", "Подготовка за копиране..."},
    {"IDS_PROGRESS_START", "Копиране на файлове..."},
    {"IDS_INSTALL_FINISH", "Завършване на копирането..."},
    {"IDS_INSTALL_ERROR", "Грешка при инсталацията"},
    {"IDS_SUCCESS_FINISH", "Конфигурацията е успешно инсталирана."},
    {"IDS_SUCCESS_OPENDESCR", "Отвори описанието на дистрибутива"},
    {"IDS_ERROR_FINISH", "В процеса на инсталация е станала грешка. Инсталацията е прекъсната. Каталогът с шаблоните не е променен."},
    {"IDS_ERROR_NOSOURCE", "Файлът за инсталация qrw5.efd не е открит."},
    {"IDS_ERROR_NOSPACE", "Недостатъчно места в директория Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Файлът с инсталацията qrw5.efd е повреден или не е предназначен за тази програма."},
    {"IDS_ERROR_NODISPLAY", "Няма достъпен графичен дисплей. Стартирайте инсталационната програма на дисплей или с -S за автоматична инсталация."},
    {"IDS_ERROR_NOGUI", "Графичният интерфейс не може да бъде зареден (%s). Инсталирайте библиотеките GTK 2 или стартирайте инсталационната програма с -S за автоматична инсталация."},
    {"IDS_RECOVERED", "Предишната инсталация в каталога със шаблони %s е била прекъсната. Каталогът е възстановен такъв, какъвто беше преди нея."},
    {"IDS_ERROR_BUSY", "В каталога със шаблони %s вече се извършва друга инсталация. Изчакайте я да завърши и стартирайте инсталационната програма отново."},
};
}  // namespace

// The count is taken from the array itself: sizeof(kPairs) / sizeof(kPairs[0]) is 26 here and
// follows any pair added or removed. The id 6 must stay equal to kLangBulgarian, and "bg" is
// compared byte for byte by get_lang_id_by_lang_code, so it stays lower case. A pointer to a
// namespace-scope array and a constant size make this object constant-initialised, so static
// initialisers may read it.
extern const ResLanguageSource kLanguage_bg = {
    6, "bg", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
