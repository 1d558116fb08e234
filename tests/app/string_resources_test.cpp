// The string tables: completeness, exact texts (byte for byte with the
// documented wording), language codes, and the empty answers.
#include "app/string_resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "memory/memory_manager.h"
#include "platform/text_utils.h"

namespace {

const std::vector<std::string> kAllKeys = {
    "IDR_MAINFRAME",        "IDS_WIZARD_BACK",        "IDS_WIZARD_NEXT",
    "IDS_WIZARD_FINISH",    "IDS_WIZARD_CANCEL",      "IDS_ACCEPT_CANCEL",
    "IDS_WELCOME_TITLE",    "IDS_DEFPRODUCT",         "IDS_DEFPROVIDER",
    "IDS_DESTINATION_PROMPT", "IDS_TEMPLATE_CATALOG", "IDS_SETUP_EMPTYTARGET",
    "IDS_PREPARECOPY",      "IDS_PROGRESS_START",     "IDS_INSTALL_FINISH",
    "IDS_INSTALL_ERROR",    "IDS_SUCCESS_FINISH",     "IDS_SUCCESS_OPENDESCR",
    "IDS_ERROR_FINISH",     "IDS_ERROR_FINISH_PARTLY", "IDS_ERROR_NOSOURCE",     "IDS_ERROR_NOSPACE",
    "IDS_ERROR_DAMAGEDSOURCE", "IDS_ERROR_NODISPLAY",  "IDS_ERROR_NOGUI",
    "IDS_ERROR_NOMODULE",
    "IDS_ERROR_BADARG",     "IDS_ERROR_RELATIVETARGET", "IDS_HELP",
    "IDS_CANCELLED_FINISH", "IDS_CANCELLED_FINISH_PARTLY",
    "IDS_ERROR_NOTRECORDED", "IDS_SPACE_SIZES", "IDS_ERROR_NOTAFILE",
    "IDS_ERROR_BADHOME",    "IDS_ERROR_BADFOLDER",
    "IDS_RECOVERED",        "IDS_ERROR_BUSY",       "IDS_SUMMARY",
    "IDS_RECOVERED_PARTLY",
    "IDS_BUTTON_YES",       "IDS_BUTTON_NO",        "IDS_BUTTON_OK",
    "IDS_PROGRESS_PERCENT", "IDS_SUCCESS_COUNTS",   "IDS_SUCCESS_UPTODATE",
    "IDS_ERROR_NOVIEWER",
    "IDS_RECOVERY_NOTREACHED", "IDS_JOURNAL_LEFT",   "IDS_DOUBT_OLDER",
    "IDS_DOUBT_NOTOWNED",   "IDS_DOUBT_OPEN",       "IDS_DOUBT_LINK",
    "IDS_DOUBT_UNREGISTERED", "IDS_DOUBT_SECRET",   "IDS_DOUBT_DAMAGED",
    "IDS_DOUBT_MOVED",      "IDS_ERROR_STATEDIR",   "IDS_STATE_NOTDIR",
    "IDS_STATE_OPEN",       "IDS_RECOVERY_PENDING", "IDS_ERROR_LINKLEVEL",
    "IDS_ERROR_NOLOG",
    "IDS_VERIFY_NOTARGET",  "IDS_VERIFY_NORECORD",  "IDS_VERIFY_DAMAGEDRECORD",
    "IDS_VERIFY_NEWERRECORD", "IDS_VERIFY_BADKIT",  "IDS_VERIFY_NOTHING",
    "IDS_ERROR_VERIFYDRYRUN",
    "IDS_ERROR_TWOMODES",   "IDS_CHANGED_REPLACED", "IDS_CHANGED_KEPT",
    "IDS_HISTORY_DROPPED",  "IDS_HISTORY_NONE",     "IDS_UNDO_DONE",
    "IDS_UNDO_LEFT",        "IDS_UNDO_NOTHING",     "IDS_UNDO_NOTSTANDING",
    "IDS_RESTORE_DONE",     "IDS_RESTORE_NOTKEPT",  "IDS_RESTORE_BADPATH",
    "IDS_HISTORY_FAILED",
    "IDS_CHANGED_QUESTION", "IDS_CHANGED_REPLACE",  "IDS_CHANGED_KEEP",
    "IDS_CHANGED_MORE",
    "IDS_ROLLING_BACK",
    "IDS_ERROR_TARGETUNUSABLE",
    "IDS_TARGET_WAITING",
    "IDS_TARGET_INUSE",
    "IDS_ERROR_NOCHECKSUM", "IDS_ERROR_CHECKSUMMISMATCH",
    "IDS_BROWSE",           "IDS_BROWSE_TIP",       "IDS_BOX_ERROR",
    "IDS_BOX_QUESTION",     "IDS_BOX_MESSAGE",      "IDS_BUTTON_OPEN",
    "IDS_MENU_CUT",         "IDS_MENU_COPY",        "IDS_MENU_PASTE",
    "IDS_MENU_DELETE",      "IDS_MENU_SELECTALL",   "IDS_MENU_INPUTMETHODS",
    "IDS_MENU_UNICODE",
    "IDS_PROGRESS_FILE",    "IDS_PROGRESS_TARGET",  "IDS_ERROR_VIEWERFAILED",
    "IDS_USAGE",            "IDS_BOX_INFORMATION",
};

// Restores the current language after each test.
class StringResources : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = get_resource_lang(); }
  void TearDown() override { set_resource_lang(saved_); }

  static std::string textOf(LangIdType id, const std::string& key) {
    set_resource_lang(id);
    return narrow_utf8(LoadResString(key));
  }

 private:
  LangIdType saved_ = kLangNone;
};

// One row of the language table.
struct LanguageRow {
  LangIdType id;
  const char* code;
  const char* back;
  const char* next;
  const char* finish;
  const char* cancel;
  const char* title;
};

// The button texts with their access keys ("_" before the key's letter).
const LanguageRow kLanguageRows[] = {
    {kLangRussian, "ru", "< _Назад", "_Далее >", "_Готово", "_Отмена", "Установка конфигурации"},
    {kLangUkrainian, "uk", "< _Попередня", "_Наступна >", "_ОК", "_Відмінити", "Установка конфігурації"},
    {kLangEnglish, "en", "< _Back", "_Next >", "_Finish", "_Cancel", "Installing configuration"},
    {kLangLatvian, "lv", "< _Atpakaļ", "_Tālāk >", "_Gatavs", "At_celt", "Konfigurācijas uzstādīšana"},
    {kLangLithuanian, "lt", "< _Atgal", "_Toliau >", "At_likta", "At_sisakyti", "Konfigūracijos diegimas"},
    {kLangBulgarian, "bg", "< _Назад", "Напре_д >", "_Готово", "_Отказ", "Инсталиране на конфигурация"},
    {kLangGerman, "de", "< _Zurück", "_Weiter >", "_Fertig", "_Abbrechen", "Konfiguration wird installiert"},
    {kLangRomanian, "ro", "< Îna_poi", "Î_nainte >", "_Finalizare", "_Revocare", "Instalarea configuraţiei"},
    {kLangGeorgian, "ka", "< _უკან", "_შემდეგ>", "_მზადაა", "_გაუქმება", "კონფიგურაციის დაყენება"},
    {kLangKazakh, "kk", "< _Артқа", "_Әрі қарай >", "_Дайын", "Д_оғар", "Конфигурацияны орнату"},
    {kLangVietnamese, "vi", "< _Quay lại", "_Tiếp theo >", "_Đồng ý", "_Hủy bỏ", "Cài đặt cấu hình"},
    {kLangTurkish, "tr", "< _Geri", "İ_leri >", "_Tamam", "İ_ptal", "Konfigürasyon yüklenmesi"},
};

// The letter after the one access-key underscore of `text` (UTF-8), lower
// case; empty when there is none or more than one.
std::u16string accessKey(const std::string& text) {
  const WString wide = widen_utf8(text);
  std::u16string key;
  int marks = 0;
  for (size_t i = 0; i + 1 < wide.size(); ++i) {
    if (wide[i] != u'_') continue;
    ++marks;
    const std::string letter = narrow_utf8(wide.substr(i + 1, 1));
    key = widen_utf8(letter);
  }
  if (marks != 1) return std::u16string();
  return key;
}

// An access key as GTK matches it, whatever the case: the capitals of
// ASCII, Latin-1 and basic Cyrillic made small.
WString lowerKey(WString key) {
  for (char16_t& c : key) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 0x20);
    }
  }
  return key;
}

// The controls seen together have access keys of their own: Back, Next,
// Cancel, the directory caption and the folder button; Finish, Cancel and
// the description's check box on the last pages; the path entry's menu.
TEST_F(StringResources, AccessKeysAreThereAndDistinctInEveryLanguage) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    std::vector<std::u16string> keys;
    for (const char* k : {"IDS_WIZARD_BACK", "IDS_WIZARD_NEXT", "IDS_WIZARD_CANCEL", "IDS_TEMPLATE_CATALOG",
                          "IDS_WIZARD_FINISH", "IDS_BROWSE", "IDS_SUCCESS_OPENDESCR"}) {
      const std::u16string key = accessKey(textOf(entry.first, k));
      EXPECT_FALSE(key.empty()) << k;
      EXPECT_NE(key, u" ") << k;
      keys.push_back(key);
    }
    auto lower = [](std::u16string s) {
      for (char16_t& c : s) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c >= 0x410 && c <= 0x42F) c = static_cast<char16_t>(c + 0x20);  // Cyrillic capitals
      }
      return s;
    };
    for (size_t i : {0, 1, 2, 3, 5}) {
      for (size_t j : {0, 1, 2, 3, 5}) {
        if (i < j) {
          EXPECT_NE(lower(keys[i]), lower(keys[j])) << i << " " << j;
        }
      }
    }
    EXPECT_NE(lower(keys[4]), lower(keys[2])) << "Finish and Cancel";
    EXPECT_NE(lower(keys[6]), lower(keys[2])) << "the check box and Cancel";
    EXPECT_NE(lower(keys[6]), lower(keys[4])) << "the check box and Finish";
    EXPECT_NE(lower(accessKey(textOf(entry.first, "IDS_BUTTON_OPEN"))), lower(keys[2])) << "the chooser's Open and Cancel";
    std::vector<std::u16string> menu;
    for (const char* k : {"IDS_MENU_CUT", "IDS_MENU_COPY", "IDS_MENU_PASTE", "IDS_MENU_DELETE",
                          "IDS_MENU_SELECTALL", "IDS_MENU_INPUTMETHODS", "IDS_MENU_UNICODE"}) {
      menu.push_back(lower(accessKey(textOf(entry.first, k))));
      EXPECT_FALSE(menu.back().empty()) << k;
    }
    for (size_t i = 0; i < menu.size(); ++i) {
      for (size_t j = i + 1; j < menu.size(); ++j) EXPECT_NE(menu[i], menu[j]) << "menu items " << i << " " << j;
    }
  }
}

TEST_F(StringResources, TablesAreBuiltBeforeMainAfterTheMemoryHook) {
  EXPECT_NE(vesk::g_manager, nullptr);
  ASSERT_EQ(lang_table().size(), 12u);
  uint32_t expected = 1;
  for (const auto& entry : lang_table()) EXPECT_EQ(entry.first, expected++);
}

TEST_F(StringResources, EveryLanguageAnswersEveryKeyNonEmpty) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    EXPECT_EQ(entry.second.strings.size(), kAllKeys.size());
    for (const std::string& key : kAllKeys) {
      EXPECT_FALSE(textOf(entry.first, key).empty()) << key;
    }
  }
}

TEST_F(StringResources, LanguageTableColumnsByteForByte) {
  for (const LanguageRow& row : kLanguageRows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(lang_table().at(row.id).code, row.code);
    EXPECT_EQ(textOf(row.id, "IDS_WIZARD_BACK"), row.back);
    EXPECT_EQ(textOf(row.id, "IDS_WIZARD_NEXT"), row.next);
    EXPECT_EQ(textOf(row.id, "IDS_WIZARD_FINISH"), row.finish);
    EXPECT_EQ(textOf(row.id, "IDS_WIZARD_CANCEL"), row.cancel);
    EXPECT_EQ(textOf(row.id, "IDR_MAINFRAME"), row.title);
    // The stored bytes as well, not only their round trip through UTF-16.
    EXPECT_EQ(lang_table().at(row.id).strings.at("IDR_MAINFRAME"), row.title);
  }
}

struct TextCase {
  LangIdType id;
  const char* key;
  const char* text;
};

// Long messages and the quirks of the wording, kept as they are.
const TextCase kTextCases[] = {
    {kLangEnglish, "IDS_DESTINATION_PROMPT",
     "Specify path to template directory. The installation program will install templates and "
     "configuration files to the specified directory."},
    {kLangEnglish, "IDS_ERROR_FINISH", "The installation failed. The template directory is as it was before."},
    {kLangEnglish, "IDS_ERROR_DAMAGEDSOURCE",
     "Distribution kit file qrw5.efd corrupted or not designed for this installation program."},
    {kLangEnglish, "IDS_WELCOME_TITLE", "Welcome to the product installation program"},
    {kLangEnglish, "IDS_DEFPRODUCT", "<Product>"},
    {kLangEnglish, "IDS_DEFPROVIDER", "<Vendor>"},
    {kLangEnglish, "IDS_PROGRESS_START", "Files being copied..."},
    {kLangEnglish, "IDS_INSTALL_FINISH", "Copying complete..."},
    {kLangEnglish, "IDS_INSTALL_ERROR", "Installation error"},
    {kLangEnglish, "IDS_ERROR_NOSPACE", "Insufficient space available in the directory Temp."},
    {kLangRussian, "IDS_ERROR_DAMAGEDSOURCE",
     "Файл комплекта установки qrw5.efd поврежден или не предназначен для этой программы "
     "установки."},
    {kLangRussian, "IDS_ACCEPT_CANCEL", "Вы действительно хотите отменить установку?"},
    {kLangUkrainian, "IDS_ERROR_NOSOURCE", "Файл комплекту поставки qrw5.efd не знайдений."},
    {kLangLatvian, "IDS_PREPARECOPY", "Gatvošanās kopēšanai..."},
    {kLangLithuanian, "IDS_DESTINATION_PROMPT",
     "Nurodykite šablonų katalogo kelią. Diegimo programa įkels konfigūracijos šablonus ir "
     "failus į nurodytą katalogą."},
    {kLangBulgarian, "IDS_ACCEPT_CANCEL", "Дейстително ли желаете да отмените инсталацията?"},
    {kLangBulgarian, "IDS_WELCOME_TITLE", "Добре долшли в инсталационната програма на продукта"},
    {kLangGerman, "IDS_DESTINATION_PROMPT",
     "Geben Sie den Pfad zum Vorlagenverzeichnis an. Das Installationsprogramm installiert "
     "Vorlagen und Konfigurationsdateien in das angegebene Verzeichnis."},
    {kLangGerman, "IDS_SUCCESS_OPENDESCR", "_Beschreibung des Verteilungskits öffnen"},
    // Cedillas almost everywhere, one comma below in "Spațiu".
    {kLangRomanian, "IDS_ERROR_NOSPACE", "Spa\xC8\x9Biu insuficient \xC3\xAEn folderul Temp."},
    {kLangRomanian, "IDR_MAINFRAME", "Instalarea configura\xC5\xA3iei"},
    // A doubled blank before "მითითებულ".
    {kLangGeorgian, "IDS_DESTINATION_PROMPT",
     "მიუთითეთ გზა შაბლონების კატალოგისკენ. დაყენების პროგრამა დააყენებს კონფიგურაციის "
     "შაბლონებსა და ფაილებს  მითითებულ კატალოგში."},
    {kLangGeorgian, "IDS_WELCOME_TITLE",
     "კეთილი იყოს თქვენი მობრძანება პროდუქტის დაყენების პროგრამაში"},
    // Two full stops and no blank, and a leading blank in the kit messages.
    {kLangKazakh, "IDS_DESTINATION_PROMPT",
     "Үлгілер каталогына жолды көрсетіңіз..Орнату программасы көрсетілген каталогқа "
     "конфигурация үлгісі мен файлдарын орнатады."},
    {kLangKazakh, "IDS_ERROR_NOSOURCE", " qrw5.efd орнату файлы жинағы табылған жоқ."},
    {kLangKazakh, "IDS_ERROR_DAMAGEDSOURCE",
     " qrw5.efd орнату файлы бүлінген немесе орнатудың осы программасы арналмаған."},
    {kLangVietnamese, "IDS_ERROR_FINISH",
     "Việc cài đặt không thành công. Thư mục các khuôn mẫu vẫn như trước khi cài đặt."},
    {kLangEnglish, "IDS_ERROR_NODISPLAY",
     "No graphical display available. Run the installation program on a display, or with -S for "
     "an unattended installation."},
    {kLangGerman, "IDS_ERROR_NODISPLAY",
     "Keine grafische Anzeige verfügbar. Starten Sie das Installationsprogramm auf einer Anzeige "
     "oder mit -S für eine unbeaufsichtigte Installation."},
    {kLangTurkish, "IDS_ERROR_NOSPACE", "Temp klasöründa HD yeri yeterince değil."},
    {kLangTurkish, "IDS_ERROR_DAMAGEDSOURCE",
     "qrw5.efd yükleme takımının dosyası bozuk veya bu yükleme programı için uygun değil."},
};

TEST_F(StringResources, SampleTextsByteForByte) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string(lang_table().at(c.id).code) + " " + c.key);
    EXPECT_EQ(lang_table().at(c.id).strings.at(c.key), c.text);
    EXPECT_EQ(textOf(c.id, c.key), c.text);
  }
}

TEST_F(StringResources, LoadResStringGivesUtf16Units) {
  EXPECT_EQ((set_resource_lang(kLangGerman), LoadResString("IDS_WIZARD_BACK")), u"< _Zurück");
  EXPECT_EQ((set_resource_lang(kLangEnglish), LoadResString("IDS_WIZARD_BACK")), u"< _Back");
  EXPECT_EQ((set_resource_lang(kLangGeorgian), LoadResString("IDS_WIZARD_CANCEL")),
            u"_\u10D2\u10D0\u10E3\u10E5\u10DB\u10D4\u10D1\u10D0");
  EXPECT_EQ((set_resource_lang(kLangVietnamese), LoadResString("IDS_WIZARD_FINISH")),
            u"_\u0110\u1ED3ng \u00FD");
}

TEST_F(StringResources, EveryTextNamesTheKitAsQrw5Efd) {
  for (const auto& entry : lang_table()) {
    for (const char* key : {"IDS_ERROR_NOSOURCE", "IDS_ERROR_DAMAGEDSOURCE"}) {
      EXPECT_NE(entry.second.strings.at(key).find("qrw5.efd"), std::string::npos)
          << entry.second.code << " " << key;
    }
  }
}

// Printed as one line on standard error: it must name the option that helps,
// and must not break the line.
TEST_F(StringResources, NoDisplayTextNamesTheSilentOptionOnOneLine) {
  for (const auto& entry : lang_table()) {
    for (const char* key : {"IDS_ERROR_NODISPLAY", "IDS_ERROR_NOGUI", "IDS_ERROR_NOMODULE"}) {
      const std::string& text = entry.second.strings.at(key);
      EXPECT_NE(text.find(" -S "), std::string::npos) << entry.second.code << " " << key;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code << " " << key;
    }
    // The loader's reason (which library is missing) goes in exactly once.
    const std::string& noGui = entry.second.strings.at("IDS_ERROR_NOGUI");
    EXPECT_NE(noGui.find("%s"), std::string::npos) << entry.second.code;
    EXPECT_EQ(noGui.find("%s"), noGui.rfind("%s")) << entry.second.code;
    // A missing module file is no missing library: that text names the file
    // and the directories looked in (two values, in that order), and sends
    // nobody to install GTK.
    const std::string& noModule = entry.second.strings.at("IDS_ERROR_NOMODULE");
    const size_t first = noModule.find("%s");
    ASSERT_NE(first, std::string::npos) << entry.second.code;
    const size_t second = noModule.find("%s", first + 2);
    ASSERT_NE(second, std::string::npos) << entry.second.code;
    EXPECT_EQ(noModule.find("%s", second + 2), std::string::npos) << entry.second.code;
    EXPECT_EQ(noModule.find("GTK"), std::string::npos) << entry.second.code;
  }
}

// The synopsis of --help is the language's too: a word of its own before
// the program's name, every option as the program reads it, and the names
// of the values (PATH, FILE...) as the explanations under it call them.
TEST_F(StringResources, UsageIsInTheLanguageAndNamesValuesAsTheHelpDoes) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    const std::string& usage = entry.second.strings.at("IDS_USAGE");
    const std::string& help = entry.second.strings.at("IDS_HELP");
    EXPECT_EQ(usage.find('\n'), std::string::npos) << "one line: the program wraps it";
    const size_t program = usage.find(" qrw5-setup [usecwd] ");
    ASSERT_NE(program, std::string::npos);
    EXPECT_EQ(usage[program - 1], ':');
    if (entry.first != kLangEnglish) {
      EXPECT_EQ(usage.find("Usage"), std::string::npos);
    }
    for (const char* option : {"[-S | --unattended]", "[-D DIR]", "[-LCODE]", "[-n]", "[--verify]", "[--json]",
                               "[--require-checksum]", "[--keep-changed]", "[--history]", "[--undo[=N]]",
                               "[--keep-history N]", "[--help]", "[--version]"}) {
      EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    for (const std::string option : {"--kit", "--mode", "--log", "--restore"}) {
      const size_t at = usage.find("[" + option + " ");
      ASSERT_NE(at, std::string::npos) << option;
      const size_t end = usage.find(']', at);
      const std::string value = usage.substr(at + 1, end - at - 1);
      const bool explained =
          help.find("  " + value + " ") != std::string::npos || help.find("  " + value + "\n") != std::string::npos;
      EXPECT_TRUE(explained) << value;
    }
  }
}

// The English texts spell "cancelled" one way, the British one.
TEST_F(StringResources, EnglishSpellsCancelledOneWay) {
  for (const auto& text : lang_table().at(kLangEnglish).strings) {
    EXPECT_EQ(text.second.find("canceled"), std::string::npos) << text.first;
  }
}

// A failure is no cancellation: the error page says that the installation
// failed, and the page of a cancellation says it was cancelled; both that
// the directory is as it was.
TEST_F(StringResources, FailureAndCancellationAreToldApart) {
  for (const auto& entry : lang_table()) {
    EXPECT_NE(entry.second.strings.at("IDS_ERROR_FINISH"), entry.second.strings.at("IDS_CANCELLED_FINISH"))
        << entry.second.code;
  }
}

// The progress line takes which file, of how many, and its name; the
// console's first line the directory; the viewer's failure the document and
// the status, each in that order.
TEST_F(StringResources, ProgressAndViewerTextsTakeTheirValuesInOrder) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    const struct {
      const char* key;
      size_t values;
    } keys[] = {{"IDS_PROGRESS_FILE", 3}, {"IDS_PROGRESS_TARGET", 1}, {"IDS_ERROR_VIEWERFAILED", 2}};
    for (const auto& k : keys) {
      const std::string& text = entry.second.strings.at(k.key);
      size_t count = 0;
      for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++count;
      EXPECT_EQ(count, k.values) << k.key;
      EXPECT_EQ(text.find('\n'), std::string::npos) << k.key;
    }
    EXPECT_NE(entry.second.strings.at("IDS_ERROR_VIEWERFAILED").find("xdg-open"), std::string::npos);
  }
}

// --help prints the table as it stands: the options must be spelt as the
// program reads them, and every line must fit a terminal of 80 columns.
TEST_F(StringResources, HelpNamesEveryOptionAndFitsEightyColumns) {
  for (const auto& entry : lang_table()) {
    const std::string& help = entry.second.strings.at("IDS_HELP");
    for (const char* word : {"usecwd", "-S", "-DDIR", "-LCODE", "-h, --help", "-V, --version", "-n, --dry-run",
                             "--json", "--verify", "--unattended", "--kit", "--mode", "qrw5.efd",
                             "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "SIGTERM"}) {
      EXPECT_NE(help.find(word), std::string::npos) << entry.second.code << " lacks " << word;
    }
    size_t start = 0;
    while (start <= help.size()) {
      size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      size_t columns = 0;
      for (size_t i = start; i < end; ++i) columns += (static_cast<unsigned char>(help[i]) & 0xC0) != 0x80;
      EXPECT_LE(columns, 79u) << entry.second.code << ": " << help.substr(start, end - start);
      start = end + 1;
    }
    const std::string& badArg = entry.second.strings.at("IDS_ERROR_BADARG");
    EXPECT_NE(badArg.find("%s"), std::string::npos) << entry.second.code;
    EXPECT_EQ(badArg.find("%s"), badArg.rfind("%s")) << entry.second.code;
    EXPECT_NE(badArg.find("--help"), std::string::npos) << entry.second.code;
    // The name of the home or folder goes into the one "%s".
    for (const char* key : {"IDS_ERROR_BADHOME", "IDS_ERROR_BADFOLDER"}) {
      const std::string& text = entry.second.strings.at(key);
      EXPECT_NE(text.find("\"%s\""), std::string::npos) << entry.second.code << " " << key;
      EXPECT_EQ(text.find("%s"), text.rfind("%s")) << entry.second.code << " " << key;
    }
    EXPECT_NE(entry.second.strings.at("IDS_ERROR_RELATIVETARGET").find("~/"), std::string::npos)
        << entry.second.code;
  }
}

// The file and the reason go in, in this order, each exactly once; the
// text is one line, as the console prints it.
TEST_F(StringResources, NotRecordedTextTakesTheFileAndTheReason) {
  for (const char* key : {"IDS_ERROR_NOTRECORDED", "IDS_ERROR_NOLOG"}) {
    for (const auto& entry : lang_table()) {
      const std::string& text = entry.second.strings.at(key);
      size_t count = 0;
      for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        EXPECT_EQ(text.compare(at, 2, "%s"), 0) << key << " " << entry.second.code;
        ++count;
      }
      EXPECT_EQ(count, 2u) << key << " " << entry.second.code;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << key << " " << entry.second.code;
    }
  }
}

// The summary of an unattended run takes three counts (copied, replaced, up
// to date), each once, on one line that ends a sentence.
TEST_F(StringResources, SummaryTakesThreeCountsOnOneLine) {
  for (const auto& entry : lang_table()) {
    const std::string& text = entry.second.strings.at("IDS_SUMMARY");
    size_t count = 0;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
      EXPECT_EQ(text.compare(at, 2, "%s"), 0) << entry.second.code;
      ++count;
    }
    EXPECT_EQ(count, 3u) << entry.second.code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code;
    EXPECT_EQ(text.back(), '.') << entry.second.code;
  }
}

// The directory takes the place of "Temp" and the two sizes follow.
TEST_F(StringResources, SpaceTextsTakeTheDirectoryAndTwoSizes) {
  for (const auto& entry : lang_table()) {
    EXPECT_NE(entry.second.strings.at("IDS_ERROR_NOSPACE").find("Temp"), std::string::npos) << entry.second.code;
    const std::string& sizes = entry.second.strings.at("IDS_SPACE_SIZES");
    const size_t first = sizes.find("%s");
    EXPECT_NE(first, std::string::npos) << entry.second.code;
    EXPECT_NE(sizes.find("%s", first + 2), std::string::npos) << entry.second.code;
  }
}

// The directory goes into these exactly once, and the box or line is one
// paragraph.
TEST_F(StringResources, RecoveredAndBusyTextsTakeTheDirectoryOnce) {
  for (const auto& entry : lang_table()) {
    for (const char* key : {"IDS_RECOVERED", "IDS_ERROR_BUSY", "IDS_RECOVERY_NOTREACHED", "IDS_RECOVERY_PENDING",
                            "IDS_VERIFY_NORECORD", "IDS_VERIFY_DAMAGEDRECORD", "IDS_VERIFY_NEWERRECORD",
                            "IDS_VERIFY_BADKIT", "IDS_VERIFY_NOTHING", "IDS_ERROR_NOCHECKSUM"}) {
      const std::string& text = entry.second.strings.at(key);
      EXPECT_NE(text.find("%s"), std::string::npos) << entry.second.code << " " << key;
      EXPECT_EQ(text.find("%s"), text.rfind("%s")) << entry.second.code << " " << key;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code << " " << key;
    }
    // The directory, then the folder that keeps what could not go back (or
    // the reason).
    for (const char* key : {"IDS_RECOVERED_PARTLY", "IDS_JOURNAL_LEFT", "IDS_ERROR_STATEDIR", "IDS_VERIFY_NOTARGET",
                            "IDS_ERROR_CHECKSUMMISMATCH"}) {
      const std::string& text = entry.second.strings.at(key);
      const size_t first = text.find("%s");
      EXPECT_NE(first, std::string::npos) << entry.second.code << " " << key;
      EXPECT_NE(text.find("%s", first + 2), std::string::npos) << entry.second.code << " " << key;
      EXPECT_EQ(text.find("%s", text.find("%s", first + 2) + 2), std::string::npos) << entry.second.code << " " << key;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code << " " << key;
    }
  }
}

// The refusal of --verify with --dry-run names both options as they are
// typed, on one line, and takes nothing.
TEST_F(StringResources, VerifyWithDryRunTextNamesBothOptions) {
  for (const auto& entry : lang_table()) {
    const std::string& text = entry.second.strings.at("IDS_ERROR_VERIFYDRYRUN");
    EXPECT_NE(text.find("--verify"), std::string::npos) << entry.second.code;
    EXPECT_NE(text.find("--dry-run"), std::string::npos) << entry.second.code;
    EXPECT_EQ(text.find('%'), std::string::npos) << entry.second.code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code;
  }
}

// The texts of the history take their values as "%s" only, as many as the
// English ones, each on one line; the hints name the command as it is typed,
// and --help names the options that reach the history.
TEST_F(StringResources, HistoryTextsTakeTheirValuesOnOneLine) {
  struct Expected {
    const char* key;
    size_t values;
  };
  const Expected expected[] = {
      {"IDS_ERROR_TWOMODES", 2},  {"IDS_CHANGED_REPLACED", 1}, {"IDS_CHANGED_KEPT", 1},
      {"IDS_HISTORY_DROPPED", 1}, {"IDS_HISTORY_NONE", 1},     {"IDS_UNDO_DONE", 4},
      {"IDS_UNDO_LEFT", 1},       {"IDS_UNDO_NOTHING", 1},     {"IDS_UNDO_NOTSTANDING", 2},
      {"IDS_RESTORE_DONE", 2},    {"IDS_RESTORE_NOTKEPT", 2},  {"IDS_RESTORE_BADPATH", 2},
      {"IDS_HISTORY_FAILED", 2},
  };
  for (const auto& entry : lang_table()) {
    for (const Expected& e : expected) {
      const std::string& text = entry.second.strings.at(e.key);
      size_t count = 0;
      for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        EXPECT_EQ(text.compare(at, 2, "%s"), 0) << entry.second.code << " " << e.key;
        ++count;
      }
      EXPECT_EQ(count, e.values) << entry.second.code << " " << e.key;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << entry.second.code << " " << e.key;
    }
    EXPECT_NE(entry.second.strings.at("IDS_CHANGED_REPLACED").find("qrw5-setup --undo"), std::string::npos)
        << entry.second.code;
    EXPECT_NE(entry.second.strings.at("IDS_CHANGED_KEPT").find("qrw5-setup --restore FILE"), std::string::npos)
        << entry.second.code;
    const std::string& help = entry.second.strings.at("IDS_HELP");
    for (const char* word : {"\n  --history ", "\n  --undo[=N] ", "\n  --restore ", "\n  --keep-history N\n"}) {
      EXPECT_NE(help.find(word), std::string::npos) << entry.second.code << " lacks " << word;
    }
  }
}

struct CodeCase {
  const char* code;
  LangIdType id;
};

// The message boxes' buttons: GTK takes an underscore as the mark of the
// access key. Each label needs exactly one, before a letter, and the buttons
// of one box need different keys, or Alt+key would pick one of them at
// random: Yes and No, and the two answers about files a person changed.
TEST_F(StringResources, MessageBoxButtonsHaveOneAccessKeyEach) {
  const std::vector<std::vector<const char*>> boxes = {
      {"IDS_BUTTON_YES", "IDS_BUTTON_NO"},
      {"IDS_BUTTON_OK"},
      {"IDS_CHANGED_REPLACE", "IDS_CHANGED_KEEP"},
  };
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    for (const auto& box : boxes) {
      std::vector<WString> keys;
      for (const char* key : box) {
        SCOPED_TRACE(key);
        const WString label = LoadResString(key);
        const size_t mark = label.find(u'_');
        ASSERT_NE(mark, WString::npos);
        EXPECT_EQ(label.find(u'_', mark + 1), WString::npos) << "one access key only";
        ASSERT_LT(mark + 1, label.size());
        const char16_t keyChar = label[mark + 1];
        EXPECT_FALSE(keyChar == u' ' || keyChar == u'<' || keyChar == u'>') << "a letter";
        keys.push_back(WString(1, keyChar));
      }
      if (keys.size() == 2) {
        EXPECT_NE(lowerKey(keys[0]), lowerKey(keys[1])) << box[0] << " and " << box[1];
      }
    }
  }
}

// The question about changed files takes the list into its one "%s", with
// room around it; the line after a cut list takes the count, on one line.
TEST_F(StringResources, ChangedFilesQuestionTakesTheListAndTheRestTheCount) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    const std::string& question = entry.second.strings.at("IDS_CHANGED_QUESTION");
    EXPECT_NE(question.find("\n\n%s\n\n"), std::string::npos);
    EXPECT_EQ(question.find('%'), question.rfind('%'));
    const std::string& more = entry.second.strings.at("IDS_CHANGED_MORE");
    EXPECT_NE(more.find("%s"), std::string::npos);
    EXPECT_EQ(more.find('%'), more.rfind('%'));
    EXPECT_EQ(more.find_first_of("\r\n"), std::string::npos);
  }
}

TEST_F(StringResources, LangIdByCode) {
  const CodeCase cases[] = {
      {"ru", kLangRussian}, {"uk", kLangUkrainian}, {"en", kLangEnglish}, {"lv", kLangLatvian},
      {"lt", kLangLithuanian}, {"bg", kLangBulgarian}, {"de", kLangGerman},
      {"ro", kLangRomanian}, {"ka", kLangGeorgian}, {"kk", kLangKazakh},
      {"vi", kLangVietnamese}, {"tr", kLangTurkish},
      {"DE", kLangNone}, {"De", kLangNone}, {"", kLangNone}, {"deu", kLangNone},
      {"d", kLangNone}, {" de", kLangNone}, {"de ", kLangNone}, {"fr", kLangNone},
      {"en_US", kLangNone},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(get_lang_id_by_lang_code(c.code), c.id) << c.code;
  // The length counts: a code with an embedded 0 is not "de".
  EXPECT_EQ(get_lang_id_by_lang_code(std::string("de\0", 3)), kLangNone);
}

TEST_F(StringResources, NoLanguageOrUnknownLanguageGivesEmpty) {
  for (LangIdType id : {kLangNone, static_cast<LangIdType>(13), static_cast<LangIdType>(0xFFFFFFFFu)}) {
    set_resource_lang(id);
    for (const std::string& key : kAllKeys) EXPECT_TRUE(LoadResString(key).empty()) << key;
  }
}

TEST_F(StringResources, UnknownKeyGivesEmptyInEveryLanguage) {
  for (const auto& entry : lang_table()) {
    set_resource_lang(entry.first);
    for (const char* key : {"", "IDS_NOT_THERE", "ids_wizard_back", "IDS_WIZARD_BACK ",
                            "IDS_WIZARD_BAC"}) {
      EXPECT_TRUE(LoadResString(key).empty()) << entry.second.code << " '" << key << "'";
    }
  }
}

// Under LC_ALL=C (a second ctest entry) the texts still decode: LoadResString
// does not go through the locale, which there could encode no non-ASCII text.
TEST_F(StringResources, NonAsciiTextsDecodeWhateverTheLocale) {
  for (LangIdType id : {kLangRussian, kLangGerman, kLangGeorgian, kLangTurkish}) {
    for (const std::string& key : kAllKeys) {
      set_resource_lang(id);
      const WString text = LoadResString(key);
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_EQ(narrow_utf8(text), lang_table().at(id).strings.at(key));
    }
  }
}

}  // namespace
