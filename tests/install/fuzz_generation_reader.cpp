// libFuzzer target for a generation's description in the history
// (parse_generation): a file in the user's state folder that an undo acts
// upon. Whatever it holds must parse to clean relative paths and stored
// names of the history's own, and write back to the same description, or be
// refused.
//
// Run (clang, -DQRW5_FUZZ=ON): fuzz_generation_reader -max_len=4096
// tests/install/generation_corpus/. In the normal build it is a plain
// program that replays the files it is given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/history.h"
#include "platform/file_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Generation generation;
  if (!parse_generation(bytes, generation)) return 0;
  if (generation.target.empty()) std::abort();
  if (generation.kind == GenerationKind::kUndo && generation.undoes == 0) std::abort();
  for (const StoredFile& stored : generation.replaced) {
    if (!is_stored_name(stored.stored) || !is_clean_relative_path(stored.path)) std::abort();
  }
  for (const KeptAside& kept : generation.keptAside) {
    if (!is_stored_name(kept.stored) || !is_clean_relative_path(kept.file.path)) std::abort();
  }
  for (const RecordedFile& written : generation.written) {
    if (!is_clean_relative_path(written.path)) std::abort();
  }
  for (const std::string& made : generation.madeDirectories) {
    if (!is_clean_relative_path(made)) std::abort();
  }
  // What was read writes back to a text that reads the same.
  Generation again;
  if (!parse_generation(format_generation(generation), again)) std::abort();
  if (format_generation(again) != format_generation(generation)) std::abort();
  return 0;
}
