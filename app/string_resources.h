// Localised string resources: twelve built-in string tables, the
// current interface language, and LoadResString.
//
// The texts are read from constant tables that are there before any code
// runs; the highest-priority static initialiser of the program (init_priority
// 101) makes the memory manager (create_memory_manager()). The maps of
// lang_table() are made on its first call (once, whatever the thread) and
// only read afterwards, so any thread may read them without a lock. This
// library needs no GTK: the install worker links it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/wide_string.h"

// The interface languages; the values are fixed and stored nowhere else.
enum LangIdType : uint32_t {
  kLangNone = 0,
  kLangRussian = 1,
  kLangUkrainian = 2,
  kLangEnglish = 3,
  kLangLatvian = 4,
  kLangLithuanian = 5,
  kLangBulgarian = 6,
  kLangGerman = 7,
  kLangRomanian = 8,
  kLangGeorgian = 9,
  kLangKazakh = 10,
  kLangVietnamese = 11,
  kLangTurkish = 12,
};

// The language chosen when nothing else chooses one.
constexpr LangIdType kLangDefault = kLangEnglish;

struct LangInfo {
  std::string code;                            // ISO 639-1, lower case ("en")
  std::map<std::string, std::string> strings;  // ASCII key -> UTF-8 text
};

// The twelve languages, in LangIdType order. Made on first use; never
// changes afterwards. The reference stays valid until the process exits.
const std::map<LangIdType, LangInfo>& lang_table();

// Makes `id` the current language. Called once by start-up, on the
// main thread, before the install worker exists. Any value is accepted; one
// that is not in the table makes every LoadResString empty.
void set_resource_lang(LangIdType id);

// The current language; kLangNone until set_resource_lang is called.
LangIdType get_resource_lang();

// The language whose code is exactly `code` (same bytes, case matters, no
// trimming), or kLangNone.
LangIdType get_lang_id_by_lang_code(const std::string& code);

// The text of `key` (compared byte-wise) in the current language, or an empty
// string when the current language is kLangNone or unknown, or the key is not
// in its table; there is no fallback to another language.
//
// The key is a narrow string, as the tables hold it; a literal converts to it.
// The table's UTF-8 is decoded with widen_utf8, which does not depend on the
// locale: in the "C" locale the locale's conversion would turn every non-ASCII
// text into an empty string. Any thread.
WString LoadResString(const std::string& key);
