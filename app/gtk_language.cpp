#include "app/gtk_language.h"

#include <langinfo.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/text_utils.h"

namespace {

// The locale that is "C" but for UTF-8 (glibc 2.35 and later, Debian before).
constexpr const char* kUtf8CLocale = "C.UTF-8";
// The C library's text domain (strerror and friends).
constexpr const char* kLibcDomain = "libc";
// GLib's override of the locale's character set (g_get_charset).
constexpr const char* kCharsetVariable = "CHARSET";

bool isCLocale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

bool codesetIsAscii() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
          std::strcmp(codeset, "US-ASCII") == 0);
}

// Sets `category` to C.UTF-8; the name it had, or empty when it stays as it
// was (no such locale here).
std::string useUtf8C(int category) {
  const char* before = std::setlocale(category, nullptr);
  // Copied first: the next setlocale may free what the last one returned.
  std::string name = before != nullptr ? before : "C";
  if (std::setlocale(category, kUtf8CLocale) == nullptr) name.clear();
  return name;
}

std::string saveVariable(const char* name, bool& had) {
  const char* value = std::getenv(name);
  had = value != nullptr;
  return had ? value : std::string();
}

void restoreVariable(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

GtkMessagesLanguage::GtkMessagesLanguage(const std::string& code) {
  if (code.empty()) return;
  // The conversions take the locale from the environment on their first use
  // (text_utils.h): let that happen now, or a first conversion later would
  // put back what is changed here.
  (void)widen_lib("/");
  changed_ = true;
  language_ = saveVariable("LANGUAGE", hadLanguage_);
  setenv("LANGUAGE", code.c_str(), 1);
  if (isCLocale(std::setlocale(LC_MESSAGES, nullptr))) messages_ = useUtf8C(LC_MESSAGES);
  if (codesetIsAscii()) {
    asciiOnly_ = true;
    charset_ = saveVariable(kCharsetVariable, hadCharset_);
    setenv(kCharsetVariable, "UTF-8", 1);
    bind_textdomain_codeset(kLibcDomain, "UTF-8");
  }
}

void GtkMessagesLanguage::restore() {
  if (!changed_) return;
  changed_ = false;
  restoreVariable("LANGUAGE", hadLanguage_, language_);
  if (!messages_.empty()) std::setlocale(LC_MESSAGES, messages_.c_str());
  if (asciiOnly_) {
    restoreVariable(kCharsetVariable, hadCharset_, charset_);
    // The locale's own, which is what an unbound domain converts to.
    bind_textdomain_codeset(kLibcDomain, nl_langinfo(CODESET));
  }
}
