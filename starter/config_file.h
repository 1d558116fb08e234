// The starter configuration file: lines of key "=" value, no sections, no
// comments, no quoting. A key may occur on several lines, once per value; that
// is how a list setting is stored. ConfigFile holds such a file in memory.
//
// Text model. The file holds bytes in the multibyte encoding of the locale
// that the environment names (the platform conversions set it), UTF-8 in a
// locale that holds ASCII only, by the same rule as the paths it records
// (narrow_char/widen_char of the platform). The reader
// decodes the file as a whole, so nothing depends on block boundaries, and it
// decodes it LOSSLESSLY: every byte that does not form a character of the
// locale's encoding that round-trips (an invalid or truncated sequence, a 00
// byte) is carried as one "escape" unit U+DC00 + byte, and a character above
// U+FFFF as a UTF-16 surrogate pair. The writer turns escape units back into
// their bytes and pairs back into their character, so a line that could not
// be decoded is written back byte for byte. Ordinary text is unaffected: keys
// and values of ordinary lines are the plain wide strings that widen_lib gives.
// An escaped string does not convert with narrow_lib (which yields ""), so a
// caller that uses such a value as a path sees an empty path, never another
// path.
//
// Nothing here keeps state between calls; no locks. The starter settings call it on the
// user-interface thread only, and so should any other caller: it relies on the
// process locale that the platform conversions set.
#pragma once

#include <string>
#include <vector>

#include "platform/wide_string.h"

// One key with its values, in the order in which they were added.
struct ConfigEntry {
  WString key;
  std::vector<WString> values;

  bool operator==(const ConfigEntry& other) const {
    return key == other.key && values == other.values;
  }
  bool operator!=(const ConfigEntry& other) const { return !(*this == other); }
};

// An ordered list of entries; a plain value type that owns its strings.
// Keys are matched and values compared with compare_nocase; a stored key keeps
// the letter case with which it was first added.
class ConfigFile {
 public:
  // The value list of the first entry whose key matches, or null. The pointer
  // is valid until this ConfigFile is next changed.
  const std::vector<WString>* findValues(const WString& key) const;

  // False (and no change) when an entry of `key` already holds `value`;
  // otherwise appends `value` to the last entry of `key`, or appends a new
  // entry (key, [value]) at the end, and returns true.
  bool addValue(const WString& key, const WString& value);

  // False (and no change) when a matching entry holds exactly the one value
  // `value`. Otherwise empties every matching entry, appends `value` to the
  // last of them (or appends a new entry) and returns true.
  bool setValue(const WString& key, const WString& value);

  // The first entry of `key` gets a copy of `values` (duplicates kept) in its
  // place. With an empty `values` that entry is removed and (key, []) is
  // appended at the end instead. Without an entry of `key`, (key, values) is
  // appended, even when `values` is empty. An entry with no values writes no
  // line.
  void setValues(const WString& key, const std::vector<WString>& values);

  // Removes the first value matching `value` from the entries of `key` (and
  // the entry, when it becomes empty). False when there is none.
  bool removeValue(const WString& key, const WString& value);

  bool operator==(const ConfigFile& other) const { return entries == other.entries; }
  bool operator!=(const ConfigFile& other) const { return !(*this == other); }

  // Public so that tests and callers can inspect the order; change it through
  // the members above to keep the invariants (one entry per key, no two
  // values of an entry equal under compare_nocase, as addValue keeps them).
  std::vector<ConfigEntry> entries;

 private:
  // Appends `value` to `last`, or a new entry (key, [value]) when it is null.
  void appendToLastOrNew(ConfigEntry* last, const WString& key, const WString& value);
};

// What read_config_file found at the path.
enum class ConfigReadStatus {
  kRead,        // the whole file was read and its lines added
  kMissing,     // no file there (ENOENT, ENOTDIR): nothing added
  kUnreadable,  // a file is there but could not be read wholly (or is longer
                // than 16 MiB): nothing added
};

// What write_config_file (and the starter settings' writes, starter.h) did.
// Failures are returned, never thrown; 1 and 2 keep the meaning they have
// always had for the callers.
enum class ConfigWriteStatus {
  kWritten = 0,       // the file now holds the lines
  kCannotCreate = 1,  // the target cannot be resolved, is no regular file or
                      // may not be written, the temporary file cannot be
                      // created (or given the old file's permissions), or the
                      // starter settings refuse their per-user file
  kCannotWrite = 2,   // a text cannot be represented in the locale's encoding,
                      // or writing, flushing or renaming fails
};

// Case-insensitive comparison through the locale's encoding: <0, 0 or >0.
// For strings that convert with narrow_lib and hold no 0 unit this is exactly
// strcasecmp(narrow_lib(a), narrow_lib(b)) (in a UTF-8 locale only ASCII
// letters fold), and a 0 unit does not end the comparison. Escape units
// compare as their bytes; units that have no representation compare exactly
// (with their places), so such strings are not all equal, as the empty
// results of narrow_lib would be. A strict weak ordering: it may order a
// std::set.
int compare_nocase(const WString& a, const WString& b);

// Adds the lines of the file at `path` to `config` (which is not emptied
// first, so reading several files merges them, the first giving the key
// order). A line's key is the text before its first "=", its value the rest;
// a line without "=" is (line, ""); a line with both empty is skipped; CR,
// blanks and tabs are ordinary characters. On kMissing or kUnreadable
// `config` is unchanged. Only a regular file (links followed) is read; what
// else stands there (a FIFO, a device, a directory) is kUnreadable, and is
// never waited on. `error`, when given, receives the errno that made the file
// unreadable (EFBIG for one too long, ENOTSUP for no regular file), else 0.
// Never throws (std::bad_alloc aside).
ConfigReadStatus read_config_file(const WString& path, ConfigFile& config, int* error = nullptr);

// The reader's step for one parsed line: config.addValue(key, value).
void add_value_to_config_file(ConfigFile& config, const WString& key, const WString& value);

// Replaces the file at `path` by the lines "key=value\n" of `config`, entry by
// entry, value by value (an empty result is a zero-byte file).
// The replacement is atomic: the content goes to a new temporary file beside
// the target, is flushed to disk, and is renamed over the target only when
// every byte was written. On failure the temporary file is removed, the old
// file is left exactly as it was, and the failure is returned:
// kCannotCreate (1) when the target cannot be resolved or the temporary file
// cannot be created; kCannotWrite (2) when a text cannot be represented in
// the locale's encoding (checked before anything is touched) or writing,
// flushing or renaming fails. kWritten (0) when the file was replaced.
// A target that is a symbolic link stays a link: the file it (finally) points
// to is replaced. The old file's permission bits are kept; a new file gets
// 0666 less the umask. A target that exists but is not a regular file, or
// that cannot be opened for writing, is not replaced (kCannotCreate). The
// owner is not kept: the file belongs to whoever writes it. On a failure
// `error` (when given) receives the errno that says why: that of the failing
// step, EILSEQ for a text the locale cannot represent or a path that does not
// convert, EISDIR or ENOTSUP for a target that is a directory or another
// kind of file, ELOOP for links that loop; on success it is left alone.
// Never throws (std::bad_alloc aside).
[[nodiscard]] ConfigWriteStatus write_config_file(const WString& path, const ConfigFile& config,
                                                  int* error = nullptr);

// True when the file can be opened for reading and its first two bytes are
// not FF FE (the UTF-16 little-endian byte-order mark); false when it cannot
// be opened, is shorter than two bytes, or begins with FF FE.
bool is_ansi_encoded(const WString& path);

// The lossless conversions that the reader and writer use, for callers that
// need them (tests, the starter settings). decode_config_text never fails; a false result
// of encode_config_text means a unit without representation (a lone high
// surrogate, or a low one outside the escape range, or a character that the
// locale cannot encode); `bytes` is then unspecified.
WString decode_config_text(const std::string& bytes);
bool encode_config_text(const WString& text, std::string& bytes);
