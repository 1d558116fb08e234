// The container inside a distribution kit, apart from its
// decompression: the records of the header and the entry table, and the rule
// for entry names. Everything here works on bytes already in memory and never
// reads past the span it was given; InstallData::open feeds it one record at a
// time after checking the record against the container's remaining bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/wide_string.h"

namespace config {

// One description of the product, in one language.
struct KitDescription {
  WString language;         // compared case-insensitively with the wizard's code, e.g. "en"
  WString productName;
  WString vendorName;
  WString descriptionFile;  // relative to the templates directory; may use '\'
};

// One file of the kit.
struct KitFileEntry {
  WString name;               // relative path with '\' separators
  _FILETIME lastWriteTime;
  DWORD offset;               // after InstallData::open: absolute position in the temporary file
  DWORD size;
};

// Every number in the container is 4 bytes, little-endian; a string is a count
// n and n UTF-16LE units.
constexpr uint32_t kFieldSize = 4;
// A description record with four empty strings: size field + 4 counts.
constexpr uint32_t kMinDescriptionRecordSize = 4 + 4 * 4;
// An entry record with an empty name: size field + count + time, offset, size.
// (A real entry has a name, but the bound only has to be a lower one.)
constexpr uint32_t kMinEntryRecordSize = 4 + 4 + 4 * 4;

// The longest text of a kit, in UTF-16 units (64 KiB as stored): product
// and vendor names, description file names, language codes and entry names.
// A longer one marks the kit as damaged before anything is allocated for it.
constexpr uint32_t kMaxKitTextUnits = 32768;

// The largest container there can be: every offset and size in it is 32 bits
// wide.
constexpr uint64_t kMaxContainerSize = 0xFFFFFFFFu;

uint32_t load_le32(const uint8_t* bytes);

// `count` UTF-16LE units from `bytes` (2 * count bytes), taken over unit for
// unit: nothing is checked or replaced.
WString decode_utf16le(const uint8_t* bytes, size_t count);

// Reads the fields of one record (or any bounded span) in order. A read that
// would pass the end of the span fails and leaves the cursor where it was.
class RecordCursor {
 public:
  RecordCursor(const uint8_t* data, size_t size) : data_(data), size_(size), pos_(0) {}

  bool readU32(uint32_t& value);
  // A count and that many UTF-16LE units, taken over unit for unit. False
  // also for a count above kMaxKitTextUnits.
  bool readString(WString& value);
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

// Parses the body of a description record (the bytes after its size field).
// Bytes after the last field are ignored. False when a field does not fit.
bool parse_description_record(const uint8_t* body, size_t size, KitDescription& description);

// Parses the body of an entry record (the bytes after its size field); the
// offset stays relative to the data area. False when a field does not fit.
bool parse_entry_record(const uint8_t* body, size_t size, KitFileEntry& entry);

// Whether `name`, with backslashes made slashes, is a safe path below the
// templates directory: not empty, not absolute, no "..", "." or empty
// component (so no "//" and no trailing separator), no 0 character (the
// narrowed path would stop there and name another file).
bool is_safe_entry_name(const WString& name);

}  // namespace config
