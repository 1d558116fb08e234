#include "app/string_resources.h"

#include "app/string_tables.h"
#include "memory/memory_manager.h"
#include "platform/text_utils.h"

namespace {

using qrw5_res::ResLanguageSource;

const ResLanguageSource* const kSources[] = {
    &qrw5_res::kLanguage_ru, &qrw5_res::kLanguage_uk, &qrw5_res::kLanguage_en, &qrw5_res::kLanguage_lv,
    &qrw5_res::kLanguage_lt, &qrw5_res::kLanguage_bg, &qrw5_res::kLanguage_de, &qrw5_res::kLanguage_ro,
    &qrw5_res::kLanguage_ka, &qrw5_res::kLanguage_kk, &qrw5_res::kLanguage_vi, &qrw5_res::kLanguage_tr,
};

// Makes the memory manager before anything else of the program allocates.
struct MemoryManagerFirst {
  MemoryManagerFirst() { create_memory_manager(); }
};

// Highest user priority: built before every other static initialiser of the
// program.
__attribute__((init_priority(101))) MemoryManagerFirst g_memoryManagerFirst;

const ResLanguageSource* source_of(LangIdType id) {
  for (const ResLanguageSource* source : kSources) {
    if (source->id == id) return source;
  }
  return nullptr;
}

// Written once on the main thread before the worker thread is created
// (pthread_create orders it before the worker's reads).
LangIdType g_currentLang = kLangNone;

}  // namespace

const std::map<LangIdType, LangInfo>& lang_table() {
  // Made on first use, and never taken apart: a run reads its texts from
  // the constant tables and has no need of twelve languages in maps, whose
  // making and unmaking cost every start and exit thousands of allocations.
  static const std::map<LangIdType, LangInfo>& languages = *[] {
    auto* made = new std::map<LangIdType, LangInfo>;
    for (const ResLanguageSource* source : kSources) {
      LangInfo info;
      info.code = source->code;
      for (std::size_t i = 0; i < source->count; ++i) info.strings.emplace(source->pairs[i].key, source->pairs[i].text);
      made->emplace(static_cast<LangIdType>(source->id), std::move(info));
    }
    return made;
  }();
  return languages;
}

void set_resource_lang(LangIdType id) { g_currentLang = id; }

LangIdType get_resource_lang() { return g_currentLang; }

LangIdType get_lang_id_by_lang_code(const std::string& code) {
  for (const ResLanguageSource* source : kSources) {
    if (code == source->code) return static_cast<LangIdType>(source->id);
  }
  return kLangNone;
}

WString LoadResString(const std::string& key) {
  const ResLanguageSource* source = source_of(g_currentLang);
  if (source == nullptr) return WString();
  // The first pair of the key, as the table keeps it.
  for (std::size_t i = 0; i < source->count; ++i) {
    if (key == source->pairs[i].key) return widen_utf8(source->pairs[i].text);
  }
  return WString();
}
