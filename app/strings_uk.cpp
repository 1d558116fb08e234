// Ukrainian (uk), LangIdType 2: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Each entry pairs a resource key with its Ukrainian text. The keys are the names that callers
// pass as text, as runUnattended does with LoadResString("IDS_ERROR_FINISH"), and the same keys
// recur in the other editions. The unnamed namespace gives this array internal linkage, so the
// table of the same name in strings_vi.cpp does not clash with it at link time, and other files
// reach it only through kLanguage_uk.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Установка конфігурації"},
    {"IDS_WIZARD_BACK", "< Попередня"},
    {"IDS_WIZARD_NEXT", "Наступна >"},
    {"IDS_WIZARD_FINISH", "ОК"},
    {"IDS_WIZARD_CANCEL", "Відмінити"},
    {"IDS_ACCEPT_CANCEL", "Ви дійсно хочете відмінити установку?"},
    {"IDS_WELCOME_TITLE", "Ласкаво просимо у програму установки продукту"},
    {"IDS_DEFPRODUCT", "<Продукт>"},
    {"IDS_DEFPROVIDER", "<Постачальник>"},
    {"IDS_DESTINATION_PROMPT", "Вкажіть шлях до каталогу шаблонів. Програма установки встановить шаблони і файли конфігурації у вказаний каталог."},
    {"IDS_TEMPLATE_CATALOG", "Каталог шаблонів:"},
    {"IDS_SETUP_EMPTYTARGET", "Вкажіть коректний шлях до каталогу шаблонів."},
    {"IDS_PREPARECOPY", "Підготовка до копіювання..."},
    {"IDS_PROGRESS_START", "Іде копіювання файлів..."},
    {"IDS_INSTALL_FINISH", "Завершення копіювання..."},
    {"IDS_INSTALL_ERROR", "Помилка при інсталяції"},
    {"IDS_SUCCESS_FINISH", "Конфігурацію успішно встановлено."},
    {"IDS_SUCCESS_OPENDESCR", "Відкрити опис поставки"},
    {"IDS_ERROR_FINISH", "У процесі установки відбулася помилка. Установку перервано. Каталог шаблонів не змінено."},
    {"IDS_ERROR_NOSOURCE", "Файл комплекту поставки qrw5.efd не знайдений."},
    {"IDS_ERROR_NOSPACE", "Недостатньо місця в каталозі Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Файл комплекту поставки qrw5.efd пошкоджений або не призначений для цієї програми установки."},
    {"IDS_ERROR_NODISPLAY", "Графічний дисплей недоступний. Запустіть програму установки на дисплеї або з ключем -S для автоматичної установки."},
    {"IDS_ERROR_NOGUI", "Не вдалося завантажити графічний інтерфейс (%s). Установіть бібліотеки GTK 2 або запустіть програму установки з ключем -S для автоматичної установки."},
    {"IDS_RECOVERED", "Попередню установку в каталог шаблонів %s було перервано. Каталог відновлено в тому вигляді, у якому він був до неї."},
    {"IDS_ERROR_BUSY", "У каталог шаблонів %s уже виконується інша установка. Дочекайтеся її завершення і запустіть програму установки знову."},
};
}  // namespace

// A namespace-scope const object has internal linkage in C++, so extern is what lets other files
// name this descriptor. The count is the array's byte size divided by the size of one element, so
// it follows edits to kPairs: with the 26 pairs above it is 26.
extern const ResLanguageSource kLanguage_uk = {
    2, "uk", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
