// The raw string tables, one source file per language
// (strings_<code>.cpp). Internal to the string resources: everything else
// reads the texts through LoadResString (string_resources.h).
//
// Every object here is constant-initialised (pointers to literals and
// sizes), so the tables can be read by any static initialiser, whatever the
// order of the translation units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrw5_res {

// One (key, text) pair: an ASCII key and its UTF-8 text, both literals.
struct ResStringPair {
  const char* key;
  const char* text;
};

// One language as written in its source file.
struct ResLanguageSource {
  uint32_t id;  // the LangIdType value
  const char* code;
  const ResStringPair* pairs;
  std::size_t count;
};

extern const ResLanguageSource kLanguage_ru;
extern const ResLanguageSource kLanguage_uk;
extern const ResLanguageSource kLanguage_en;
extern const ResLanguageSource kLanguage_lv;
extern const ResLanguageSource kLanguage_lt;
extern const ResLanguageSource kLanguage_bg;
extern const ResLanguageSource kLanguage_de;
extern const ResLanguageSource kLanguage_ro;
extern const ResLanguageSource kLanguage_ka;
extern const ResLanguageSource kLanguage_kk;
extern const ResLanguageSource kLanguage_vi;
extern const ResLanguageSource kLanguage_tr;

}  // namespace qrw5_res
