#include "starter/config_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace {

constexpr WChar kEscapeBase = 0xDC00;  // U+DC00 + byte: a byte that is no character
constexpr WChar kEscapeLast = 0xDCFF;

// Starter files hold a handful of lines; anything longer (a device such as
// /dev/zero in its place) is not taken over.
constexpr size_t kMaxConfigFileSize = 16u << 20;

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The platform sets the process locale from the environment on its first
// conversion; the conversions here use the C library directly and need the
// same locale.
void ensureLocale() { MultiByteToWideChar(0, 0, "", 0, nullptr, 0); }

// Appends the locale encoding of code point `c` to `out`; false if it has none.
bool appendCharacter(uint32_t c, std::string& out) {
  if (c == 0) return false;  // would read back as an escaped 00 byte
  char buffer[MB_LEN_MAX];
  size_t n = narrow_char(c, buffer);
  if (n == static_cast<size_t>(-1)) return false;
  out.append(buffer, n);
  return true;
}

// Where a unit without representation stood: the byte offset in the encoded
// text, and the unit.
using Unrepresentable = std::vector<std::pair<size_t, uint32_t>>;

// Encodes `text`. Units without a representation are skipped and, when
// `missing` is given, recorded there, so that a comparison can still tell two
// such strings apart. False when any was skipped.
bool encodeText(const WString& text, std::string& out, Unrepresentable* missing = nullptr) {
  bool exact = true;
  auto skip = [&](uint32_t unit) {
    exact = false;
    if (missing != nullptr) missing->emplace_back(out.size(), unit);
  };
  size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    uint32_t u = text[i];
    if (isHighSurrogate(u) && i + 1 < size && isLowSurrogate(text[i + 1])) {
      uint32_t low = text[i + 1];
      uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
      if (!appendCharacter(c, out)) {
        skip(u);
        skip(low);
      }
    } else if (u >= kEscapeBase && u <= kEscapeLast) {
      out.push_back(static_cast<char>(u - kEscapeBase));
    } else if (isHighSurrogate(u) || isLowSurrogate(u) || !appendCharacter(u, out)) {
      skip(u);
    }
  }
  return exact;
}

// strcasecmp over explicit lengths: the same order for strings without a 0
// byte, and a 0 byte does not end the comparison.
int caseCompareBytes(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Builds the file's bytes into `content`; false (`content` then unspecified)
// for a text that the locale cannot represent or that would not read back as
// the same key and value: a key holding "=" or a line feed, a value holding a
// line feed.
bool formatConfig(const ConfigFile& config, std::string& content) {
  content.clear();
  for (const ConfigEntry& entry : config.entries) {
    if (entry.values.empty()) continue;
    std::string key;
    if (!encodeText(entry.key, key)) return false;
    if (key.find_first_of("=\n") != std::string::npos) return false;
    for (const WString& value : entry.values) {
      std::string bytes;
      if (!encodeText(value, bytes)) return false;
      if (bytes.find('\n') != std::string::npos) return false;
      content += key;
      content += '=';
      content += bytes;
      content += '\n';
    }
  }
  return true;
}

bool keyMatches(const ConfigEntry& entry, const WString& key) {
  return compare_nocase(entry.key, key) == 0;
}

}  // namespace

WString decode_config_text(const std::string& bytes) {
  ensureLocale();
  WString out;
  out.reserve(bytes.size());
  std::mbstate_t state{};
  const char* data = bytes.data();
  size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    uint32_t c = 0;
    size_t n = b == 0 ? 0 : widen_char(c, data + i, size - i, state);
    bool ok = n != 0 && n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2);
    if (ok) ok = c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) {
      // Only a character that encodes back to exactly its bytes is taken as
      // one; anything else would change the file on rewrite.
      char again[MB_LEN_MAX];
      size_t m = narrow_char(c, again);
      ok = m == n && std::memcmp(again, data + i, n) == 0;
    }
    if (!ok) {
      out.push_back(static_cast<WChar>(kEscapeBase + b));
      state = std::mbstate_t{};
      ++i;
      continue;
    }
    if (c > 0xFFFF) {
      out.push_back(static_cast<WChar>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<WChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<WChar>(c));
    }
    if (c == u'\n') state = std::mbstate_t{};  // lines decode independently
    i += n;
  }
  return out;
}

bool encode_config_text(const WString& text, std::string& bytes) {
  ensureLocale();
  bytes.clear();
  return encodeText(text, bytes);
}

int compare_nocase(const WString& a, const WString& b) {
  ensureLocale();
  std::string na;
  std::string nb;
  Unrepresentable ma;
  Unrepresentable mb;
  encodeText(a, na, &ma);
  encodeText(b, nb, &mb);
  int result = caseCompareBytes(na, nb);
  if (result != 0) return result < 0 ? -1 : 1;
  // Units without representation were skipped above; they and their places
  // decide, so that two different such strings are never equal (narrow_lib
  // would give "" for both).
  if (ma == mb) return 0;
  return ma < mb ? -1 : 1;
}

const std::vector<WString>* ConfigFile::findValues(const WString& key) const {
  for (const ConfigEntry& entry : entries) {
    if (keyMatches(entry, key)) return &entry.values;
  }
  return nullptr;
}

void ConfigFile::appendToLastOrNew(ConfigEntry* last, const WString& key, const WString& value) {
  if (last != nullptr) {
    last->values.push_back(value);
  } else {
    entries.push_back(ConfigEntry{key, {value}});
  }
}

bool ConfigFile::addValue(const WString& key, const WString& value) {
  ConfigEntry* last = nullptr;
  for (ConfigEntry& entry : entries) {
    if (!keyMatches(entry, key)) continue;
    for (const WString& existing : entry.values) {
      if (compare_nocase(existing, value) == 0) return false;
    }
    last = &entry;
  }
  appendToLastOrNew(last, key, value);
  return true;
}

bool ConfigFile::setValue(const WString& key, const WString& value) {
  ConfigEntry* last = nullptr;
  for (ConfigEntry& entry : entries) {
    if (!keyMatches(entry, key)) continue;
    if (entry.values.size() == 1 && compare_nocase(entry.values[0], value) == 0) return false;
    entry.values.clear();
    last = &entry;
  }
  appendToLastOrNew(last, key, value);
  return true;
}

void ConfigFile::setValues(const WString& key, const std::vector<WString>& values) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!keyMatches(*it, key)) continue;
    if (!values.empty()) {
      it->values = values;
      return;
    }
    entries.erase(it);
    break;
  }
  entries.push_back(ConfigEntry{key, values});
}

bool ConfigFile::removeValue(const WString& key, const WString& value) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!keyMatches(*it, key)) continue;
    for (auto v = it->values.begin(); v != it->values.end(); ++v) {
      if (compare_nocase(*v, value) != 0) continue;
      it->values.erase(v);
      if (it->values.empty()) entries.erase(it);
      return true;
    }
  }
  return false;
}

void add_value_to_config_file(ConfigFile& config, const WString& key, const WString& value) {
  config.addValue(WString(key), WString(value));
}

ConfigReadStatus read_config_file(const WString& path, ConfigFile& config, int* error) {
  if (error != nullptr) *error = 0;
  std::string narrowPath = narrow_lib(path);
  if (narrowPath.empty()) return ConfigReadStatus::kMissing;
  std::string bytes;
  const int readError = read_small_file(narrowPath, kMaxConfigFileSize, bytes);
  if (readError == ENOENT || readError == ENOTDIR) return ConfigReadStatus::kMissing;
  if (readError != 0) {
    if (error != nullptr) *error = readError;
    return ConfigReadStatus::kUnreadable;
  }

  WString text = decode_config_text(bytes);
  WString key;
  WString value;
  bool inValue = false;
  auto finishLine = [&] {
    if (!key.empty() || !value.empty()) add_value_to_config_file(config, key, value);
    key.clear();
    value.clear();
    inValue = false;
  };
  for (WChar c : text) {
    if (c == u'\n') {
      finishLine();
    } else if (c == u'=' && !inValue) {
      inValue = true;
    } else if (inValue) {
      value.push_back(c);
    } else {
      key.push_back(c);
    }
  }
  finishLine();
  return ConfigReadStatus::kRead;
}

ConfigWriteStatus write_config_file(const WString& path, const ConfigFile& config, int* error) {
  auto fail = [error](ConfigWriteStatus status, int why) {
    if (error != nullptr) *error = why != 0 ? why : EIO;
    return status;
  };
  std::string content;
  if (!formatConfig(config, content)) return fail(ConfigWriteStatus::kCannotWrite, EILSEQ);

  std::string narrowPath = narrow_lib(path);
  if (narrowPath.empty()) return fail(ConfigWriteStatus::kCannotCreate, EILSEQ);
  std::string target;
  FileStatus old;
  if (!resolve_link_target(narrowPath, target, old)) {
    return fail(ConfigWriteStatus::kCannotCreate,
                old.type == FileType::kNone && old.error != 0 ? old.error : ELOOP);
  }
  const bool exists = old.type != FileType::kNone;
  if (exists && old.type != FileType::kRegular) {
    return fail(ConfigWriteStatus::kCannotCreate, old.type == FileType::kDirectory ? EISDIR : ENOTSUP);
  }
  // A file that may not be written (made read-only to protect it) is not
  // replaced either, although the directory would allow the rename: the
  // plain writer could not have opened it.
  if (exists && !can_open_for_writing(target)) return fail(ConfigWriteStatus::kCannotCreate, errno);
  // A file that already says exactly this stays as it is: the programs that
  // share it see no change, and a run costs no new file and no flushes.
  if (exists && old.size == content.size() && file_holds(target, content)) return ConfigWriteStatus::kWritten;

  ReplaceAttributes attributes;
  attributes.syncDirectory = true;
  if (exists) {
    attributes.keepOwner = true;
    attributes.owner = old.owner;
    attributes.group = old.group;
    attributes.keepMode = true;
    attributes.mode = old.mode & 0777;
  }
  const ReplaceResult result = replace_file(target, content, attributes);
  switch (result.step) {
    case ReplaceStep::kDone:
      return ConfigWriteStatus::kWritten;
    case ReplaceStep::kCreate:
    case ReplaceStep::kAttributes:
      return fail(ConfigWriteStatus::kCannotCreate, result.error);
    case ReplaceStep::kWrite:
    case ReplaceStep::kFlush:
    case ReplaceStep::kClose:
    case ReplaceStep::kRename:
      break;
  }
  return fail(ConfigWriteStatus::kCannotWrite, result.error);
}

bool is_ansi_encoded(const WString& path) {
  std::string narrowPath = narrow_lib(path);
  if (narrowPath.empty()) return false;
  unsigned char head[2];
  return read_file_head(narrowPath, head, sizeof head) == 2 && !(head[0] == 0xFF && head[1] == 0xFE);
}
