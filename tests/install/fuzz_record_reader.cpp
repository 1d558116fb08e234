// libFuzzer target for the install record (parse_install_record): a file in
// the user's state folder that a damaged disk, an older or newer program or
// a person's editor may have left in any shape. Whatever it holds must parse
// to clean relative paths, each once, and write back to the same record, or
// be refused.
//
// Run (clang, -DQRW5_FUZZ=ON): fuzz_record_reader -max_len=4096
// tests/install/record_corpus/. In the normal build it is a plain program
// that replays the files it is given.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "install/install_record.h"
#include "platform/file_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  InstallRecord record;
  if (parse_install_record(bytes, record) != RecordRead::kRead) {
    if (!record.target.empty() || !record.files.empty()) std::abort();
    return 0;
  }
  if (record.target.empty()) std::abort();
  std::set<std::string> paths;
  for (const RecordedFile& file : record.files) {
    if (!is_clean_relative_path(file.path) || !paths.insert(file.path).second) std::abort();
  }
  // What was read writes back to a text that reads as the same record.
  InstallRecord again;
  if (parse_install_record(format_install_record(record), again) != RecordRead::kRead) std::abort();
  if (format_install_record(again) != format_install_record(record)) std::abort();
  return 0;
}
