/*
 * Implements the helpers declared in starter_test_support.h. W and U convert between UTF-8 test
 * literals and WString, and the file helpers use only the C++ and POSIX libraries. entriesOf and
 * configOf turn a ConfigFile into UTF-8 pairs and back. A static object switches the process to
 * C.UTF-8 during static initialization, which runs before main and so before any test converts
 * text.
 */
#include "tests/starter/starter_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text_utils.h"

namespace {

// Before main and before the first conversion of the platform.
struct Utf8Locale {
  // Both are needed: setlocale changes the running process, and LC_ALL in the environment is what
  // the platform reads on its first conversion.
  Utf8Locale() {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
  }
} const g_utf8Locale;

}  // namespace

WString W(const std::string& utf8) {
  // widen_utf8 makes one unit per character; build pairs for the few tests
  // that use characters above U+FFFF.
  WString out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b = p[i];
    // A four-byte lead with all three continuation bytes present is assembled here into a
    // surrogate pair. For example, F0 90 80 80 gives c = 0x10000, then 0 after the subtraction, so
    // the units are 0xD800 and 0xDC00. A sequence cut short by the end of the string falls through
    // to the single-byte path below.
    if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
      uint32_t c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                   (p[i + 3] & 0x3Fu);
      c -= 0x10000;
      out.push_back(static_cast<WChar>(0xD800 + (c >> 10)));
      out.push_back(static_cast<WChar>(0xDC00 + (c & 0x3FF)));
      i += 4;
      continue;
    }
    // Leads of one, two or three bytes are handed to widen_utf8 whole. A stray continuation byte,
    // or any other lead, is passed on alone with length 1.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 1;
    out += widen_utf8(utf8.substr(i, len));
    i += len;
  }
  return out;
}

std::string U(const WString& text) {
  std::string out;
  // A visible marker instead of an empty string, so a comparison against "" cannot pass by
  // accident when encoding fails.
  if (!encode_config_text(text, out)) return "<unencodable>";
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool pathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir returns names in no fixed order, so the list is sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

Entries entriesOf(const ConfigFile& config) {
  Entries out;
  for (const ConfigEntry& entry : config.entries) {
    std::vector<std::string> values;
    for (const WString& v : entry.values) values.push_back(U(v));
    out.emplace_back(U(entry.key), values);
  }
  return out;
}

ConfigFile configOf(const Entries& entries) {
  ConfigFile config;
  for (const auto& entry : entries) {
    std::vector<WString> values;
    for (const std::string& v : entry.second) values.push_back(W(v));
    config.entries.push_back(ConfigEntry{W(entry.first), values});
  }
  return config;
}

void PrintTo(ConfigWriteStatus status, std::ostream* out) {
  switch (status) {
    case ConfigWriteStatus::kWritten:
      *out << "kWritten";
      break;
    case ConfigWriteStatus::kCannotCreate:
      *out << "kCannotCreate";
      break;
    case ConfigWriteStatus::kCannotWrite:
      *out << "kCannotWrite";
      break;
  }
  *out << " (" << static_cast<int>(status) << ")";
}

void TempHomeTest::SetUp() {
  TempEnvTest::SetUp();
  home_ = env().home();
}

void TempHomeTest::put(const std::string& relative, const std::string& bytes) {
  std::string full = path(relative);
  // The parent directory is everything before the last '/', and it is created first so that
  // writeFile can open the file.
  makeDirs(full.substr(0, full.rfind('/')));
  writeFile(full, bytes);
}
