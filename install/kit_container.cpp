/*
 * Decodes kit container fields from bytes already in memory: little-endian 32-bit numbers, counted
 * UTF-16LE strings, the description and entry records built from them, and the entry name rule.
 * RecordCursor keeps one position in a bounded span and moves it only when a whole field fits. The
 * record parsers read their fields through it in a fixed order.
 */
#include "install/kit_container.h"

namespace config {

uint32_t load_le32(const uint8_t* bytes) {
  // Least significant byte first: the bytes 01 02 00 00 give 0x0201, that is 513.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

WString decode_utf16le(const uint8_t* bytes, size_t count) {
  WString value(count, u'\0');
  for (size_t i = 0; i < count; ++i) {
    value[i] = static_cast<WChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return value;
}

bool RecordCursor::readU32(uint32_t& value) {
  if (remaining() < kFieldSize) return false;
  value = load_le32(data_ + pos_);
  pos_ += kFieldSize;
  return true;
}

bool RecordCursor::readString(WString& value) {
  uint32_t count = 0;
  // The count field must fit before it is read, so that a short span fails with the position
  // unchanged.
  if (remaining() < kFieldSize) return false;
  count = load_le32(data_ + pos_);
  if (count > kMaxKitTextUnits) return false;
  // 64-bit: a count near 2^32 must not wrap when doubled.
  const uint64_t bytes = static_cast<uint64_t>(count) * 2;
  if (bytes > remaining() - kFieldSize) return false;
  pos_ += kFieldSize;
  value = decode_utf16le(data_ + pos_, count);
  pos_ += static_cast<size_t>(bytes);
  return true;
}

bool parse_description_record(const uint8_t* body, size_t size, KitDescription& description) {
  RecordCursor cursor(body, size);
  // The && chain stops at the first field that does not fit. Fields read before it stay assigned.
  return cursor.readString(description.language) && cursor.readString(description.productName) &&
         cursor.readString(description.vendorName) &&
         cursor.readString(description.descriptionFile);
}

bool parse_entry_record(const uint8_t* body, size_t size, KitFileEntry& entry) {
  RecordCursor cursor(body, size);
  return cursor.readString(entry.name) && cursor.readU32(entry.lastWriteTime.dwLowDateTime) &&
         cursor.readU32(entry.lastWriteTime.dwHighDateTime) && cursor.readU32(entry.offset) &&
         cursor.readU32(entry.size);
}

bool is_safe_entry_name(const WString& name) {
  if (name.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    // Both '\\' and '/' end a component. For example, "a\\b/c" is checked as "a", "b" and "c".
    while (end < name.size() && name[end] != u'\\' && name[end] != u'/') {
      if (name[end] == 0) return false;
      ++end;
    }
    const size_t length = end - start;
    // Covers a leading separator (empty first component) and "//" as well.
    if (length == 0) return false;
    if (length == 1 && name[start] == u'.') return false;
    if (length == 2 && name[start] == u'.' && name[start + 1] == u'.') return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

}  // namespace config
