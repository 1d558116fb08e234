// libFuzzer target for the starter-file reader: whatever the bytes, reading,
// writing back and reading again must give the same model, and a second
// write must give the same bytes as the first (the round trip is stable).
// Runs in a UTF-8 locale, like the tests, unless QRW5_FUZZ_LOCALE names one.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text_utils.h"
#include "starter/config_file.h"

namespace {

struct Files {
  std::string dir;
  WString input;
  WString first;
  WString second;
};

const Files& files() {
  static const Files f = [] {
    // QRW5_FUZZ_LOCALE names another locale to fuzz in (for example "C").
    const char* locale = std::getenv("QRW5_FUZZ_LOCALE");
    if (locale == nullptr || *locale == 0) locale = "C.UTF-8";
    setenv("LC_ALL", locale, 1);
    std::setlocale(LC_ALL, locale);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qrw5-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    Files made;
    made.dir = pattern;
    // Removed at exit; a plain buffer, since `made` is gone by then.
    static char dirForExit[4096];
    std::snprintf(dirForExit, sizeof dirForExit, "%s", pattern.c_str());
    std::atexit([] {
      for (const char* name : {"/input.cfg", "/first.cfg", "/second.cfg"}) {
        unlink((std::string(dirForExit) + name).c_str());
      }
      rmdir(dirForExit);
    });
    made.input = widen_lib(pattern + "/input.cfg");
    made.first = widen_lib(pattern + "/first.cfg");
    made.second = widen_lib(pattern + "/second.cfg");
    return made;
  }();
  return f;
}

std::string slurp(const WString& path) {
  std::string bytes;
  FILE* f = std::fopen(narrow_lib(path).c_str(), "rb");
  if (!f) std::abort();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

void spill(const WString& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(narrow_lib(path).c_str(), "wb");
  if (!f) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& f = files();
  spill(f.input, data, size);

  ConfigFile config;
  if (read_config_file(f.input, config) != ConfigReadStatus::kRead) std::abort();
  // Whatever was read can be written back.
  if (write_config_file(f.first, config) != ConfigWriteStatus::kWritten) std::abort();
  ConfigFile again;
  if (read_config_file(f.first, again) != ConfigReadStatus::kRead) std::abort();
  if (again != config) std::abort();

  if (write_config_file(f.second, again) != ConfigWriteStatus::kWritten) std::abort();
  if (slurp(f.first) != slurp(f.second)) std::abort();

  // No byte is invented: every written line is "key=value" where the key
  // starts a line of the input and "=value" ends one (or the value is empty).
  if (size != 0 && data[size - 1] == '\n') {
    const std::string input = "\n" + std::string(reinterpret_cast<const char*>(data), size);
    const std::string written = slurp(f.first);
    size_t start = 0;
    while (start < written.size()) {
      size_t end = written.find('\n', start);
      if (end == std::string::npos) std::abort();
      size_t equals = written.find('=', start);
      if (equals == std::string::npos || equals > end) std::abort();
      std::string key = written.substr(start, equals - start);
      std::string value = written.substr(equals, end - equals + 1);  // "=value\n"
      if (input.find("\n" + key) == std::string::npos) std::abort();
      if (value != "=\n" && input.find(value) == std::string::npos) std::abort();
      start = end + 1;
    }
  }
  return 0;
}
