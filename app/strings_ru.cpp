// Russian (ru), LangIdType 1: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Holds 26 pairs, a subset of the keys that the Romanian and Turkish tables carry, kept in the
// same relative order. Keys are plain strings, so one spelled differently is a different key. None
// of these texts contains an underscore, unlike the marked letters in texts such as '_Revocare' or
// 'İ_ptal' in the other tables. Like the other tables, this array sits in an unnamed namespace.
// That gives it internal linkage, so it does not clash with the equally named kPairs of the other
// language files.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Установка конфигурации"},
    {"IDS_WIZARD_BACK", "< Назад"},
    {"IDS_WIZARD_NEXT", "Далее >"},
    {"IDS_WIZARD_FINISH", "Готово"},
    {"IDS_WIZARD_CANCEL", "Отмена"},
    {"IDS_ACCEPT_CANCEL", "Вы действительно хотите отменить установку?"},
    {"IDS_WELCOME_TITLE", "Добро пожаловать в программу установки продукта"},
    {"IDS_DEFPRODUCT", "<Продукт>"},
    {"IDS_DEFPROVIDER", "<Поставщик>"},
    {"IDS_DESTINATION_PROMPT", "Укажите путь к каталогу шаблонов. Программа установки установит шаблоны и файлы конфигурации в указанный каталог."},
    {"IDS_TEMPLATE_CATALOG", "Каталог шаблонов:"},
    {"IDS_SETUP_EMPTYTARGET", "Укажите корректный путь к каталогу шаблонов."},
    {"IDS_PREPARECOPY", "Подготовка к копированию..."},
    {"IDS_PROGRESS_START", "Идет копирование файлов..."},
    {"IDS_INSTALL_FINISH", "Завершение копирования..."},
    {"IDS_INSTALL_ERROR", "Ошибка при инсталляции"},
    {"IDS_SUCCESS_FINISH", "Конфигурация успешно установлена."},
    {"IDS_SUCCESS_OPENDESCR", "Открыть описание поставки"},
    {"IDS_ERROR_FINISH", "В процессе установки произошла ошибка. Установка прервана. Каталог шаблонов не изменен."},
    {"IDS_ERROR_NOSOURCE", "Файл комплекта установки qrw5.efd не найден."},
    {"IDS_ERROR_NOSPACE", "Недостаточно места в каталоге Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Файл комплекта установки qrw5.efd поврежден или не предназначен для этой программы установки."},
    {"IDS_ERROR_NODISPLAY", "Графический дисплей недоступен. Запустите программу установки на дисплее или с ключом -S для автоматической установки."},
    {"IDS_ERROR_NOGUI", "Не удалось загрузить графический интерфейс (%s). Установите библиотеки GTK 2 или запустите программу установки с ключом -S для автоматической установки."},
    {"IDS_RECOVERED", "Предыдущая установка в каталог шаблонов %s была прервана. Каталог восстановлен в том виде, в каком он был до неё."},
    {"IDS_ERROR_BUSY", "В каталог шаблонов %s уже выполняется другая установка. Дождитесь её завершения и запустите программу установки снова."},
};
}  // namespace

// extern gives this otherwise internal const object external linkage, so it can be referenced from
// other files. The count works out to 26. It is derived from sizeof, so it tracks any pair added
// to or removed from kPairs without a hand edit. 1 and "ru" match the LangIdType and code named in
// the file header.
extern const ResLanguageSource kLanguage_ru = {
    1, "ru", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
