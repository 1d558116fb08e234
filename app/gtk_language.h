// The language of GTK's own texts: the folder chooser, the stock buttons, the
// input-method menu and GLib's messages come from their gettext catalogues
// (gtk20.mo, glib20.mo), which follow the locale, not the wizard's language.
// With -Lru under a German locale the window would otherwise mix Russian and
// German, and under C or C.UTF-8 Russian and English.
//
// GTK module only. Main thread, before GTK starts and before any other thread
// exists: it changes the environment and the process locale.
#pragma once

#include <string>

class GtkMessagesLanguage {
 public:
  // Makes gettext answer in the language `code` (ISO 639-1, "de"): LANGUAGE
  // is set to it alone, so that a language without a catalogue on this
  // system falls back to GTK's own English, not to the locale's language.
  //
  // GNU gettext ignores LANGUAGE while the messages' locale is "C" (or
  // "POSIX"): only then LC_MESSAGES, and no other category, becomes C.UTF-8,
  // which has no translations of its own either. Numbers, dates and the
  // character type stay the locale's.
  //
  // Where the character type is ASCII only (C, POSIX), translated texts
  // that pass through the locale's encoding would be lost: GLib could not
  // hand a translated date format to strftime (the chooser showed
  // "Yesterday at ..." as "Unknown") and the C library's texts (strerror)
  // would turn into question marks. There both are told to take UTF-8, the
  // encoding that the program's own conversions take in such a locale
  // (text_utils.h): GLib through its CHARSET variable, the C library's
  // messages through their text domain's codeset. The character type
  // itself is not changed: the program's conversions depend on it.
  //
  // An empty `code` changes nothing.
  explicit GtkMessagesLanguage(const std::string& code);

  // Puts back the environment and the locale as they were (GTK did not
  // start after all: nothing must be different then). Only once.
  void restore();

 private:
  bool changed_ = false;
  bool hadLanguage_ = false;
  std::string language_;  // LANGUAGE before, when set
  std::string messages_;  // LC_MESSAGES's locale name before, when changed
  bool asciiOnly_ = false;  // CHARSET and the C library's codeset were set
  bool hadCharset_ = false;
  std::string charset_;  // CHARSET before, when set
};
