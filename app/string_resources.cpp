#include "app/string_resources.h"

#include "app/string_tables.h"
#include "memory/memory_manager.h"
#include "platform/text_utils.h"

namespace {

// Makes the memory manager before anything of the tables is allocated: as a
// base class it is constructed before the maps below.
struct MemoryManagerFirst {
  MemoryManagerFirst() { create_memory_manager(); }
};

struct ResourceTables : MemoryManagerFirst {
  std::map<LangIdType, LangInfo> languages;

  ResourceTables() {
    using qrw5_res::ResLanguageSource;
    static const ResLanguageSource* const kSources[] = {
        &qrw5_res::kLanguage_ru, &qrw5_res::kLanguage_uk, &qrw5_res::kLanguage_en,
        &qrw5_res::kLanguage_lv, &qrw5_res::kLanguage_lt, &qrw5_res::kLanguage_bg,
        &qrw5_res::kLanguage_de, &qrw5_res::kLanguage_ro, &qrw5_res::kLanguage_ka,
        &qrw5_res::kLanguage_kk, &qrw5_res::kLanguage_vi, &qrw5_res::kLanguage_tr,
    };
    for (const ResLanguageSource* source : kSources) {
      LangInfo info;
      info.code = source->code;
      for (std::size_t i = 0; i < source->count; ++i)
        info.strings.emplace(source->pairs[i].key, source->pairs[i].text);
      languages.emplace(static_cast<LangIdType>(source->id), std::move(info));
    }
  }
};

// Highest user priority: built before every other static initialiser of the
// program, so the tables are there for whatever runs after.
__attribute__((init_priority(101))) ResourceTables g_resourceTables;

// Written once on the main thread before the worker thread is created
// (pthread_create orders it before the worker's reads).
LangIdType g_currentLang = kLangNone;

}  // namespace

const std::map<LangIdType, LangInfo>& lang_table() { return g_resourceTables.languages; }

void set_resource_lang(LangIdType id) { g_currentLang = id; }

LangIdType get_resource_lang() { return g_currentLang; }

LangIdType get_lang_id_by_lang_code(const std::string& code) {
  for (const auto& entry : g_resourceTables.languages) {
    if (entry.second.code == code) return entry.first;
  }
  return kLangNone;
}

WString LoadResString(const std::string& key) {
  const auto lang = g_resourceTables.languages.find(g_currentLang);
  if (lang == g_resourceTables.languages.end()) return WString();
  const auto text = lang->second.strings.find(key);
  if (text == lang->second.strings.end()) return WString();
  return widen_utf8(text->second);
}
