// Writes distribution kits: builds the container in memory and
// deflates it raw (no zlib header, window bits -15). Used by kitpack and by
// tests, which also use ContainerBuilder to lay out arbitrary, even hostile,
// containers field by field. The system itself never packs.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/wide_string.h"

namespace kitwriter {

using Bytes = std::vector<uint8_t>;

struct DescriptionSpec {
  WString language;
  WString productName;
  WString vendorName;
  WString descriptionFile;
};

// One file: its name as stored ('\' separators), its _FILETIME as one 64-bit
// tick count, and its size. Offsets are laid out by the writer.
struct EntryInfo {
  WString name;
  uint64_t fileTime = 0;
  uint32_t size = 0;
};

struct HeaderSpec {
  // Single-language: header kind 0 and the product, vendor and description
  // file of descriptions[0] (empty strings when there is none); the language
  // is not stored. Otherwise header kind `headerKind` (not 0) and every
  // description as a record.
  bool singleLanguage = true;
  uint32_t headerKind = 1;
  std::vector<DescriptionSpec> descriptions;
};

// Little-endian container bytes, appended field by field. Nothing is checked:
// tests build damaged containers with it on purpose.
class ContainerBuilder {
 public:
  ContainerBuilder& u32(uint32_t value);
  // A count and the UTF-16LE units.
  ContainerBuilder& str(const WString& value);
  ContainerBuilder& raw(const void* data, size_t size);
  ContainerBuilder& raw(const std::string& bytes) { return raw(bytes.data(), bytes.size()); }
  ContainerBuilder& zeros(size_t count);

  // A description record with the right size, followed by `padding` ignored bytes.
  ContainerBuilder& descriptionRecord(const DescriptionSpec& description, uint32_t padding = 0);
  // An entry record with the right size, followed by `padding` ignored bytes.
  ContainerBuilder& entryRecord(const WString& name, uint64_t fileTime, uint32_t offset,
                                uint32_t size, uint32_t padding = 0);

  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// The header and the entry table, with the entries' data laid out back to back
// in the order given (the first at offset 0 of the data area).
Bytes build_table(const HeaderSpec& header, const std::vector<EntryInfo>& entries);

// A whole container: build_table and then every entry's bytes. `data[i]` is the
// content of entries[i]; its size overrides entries[i].size.
Bytes build_container(const HeaderSpec& header, std::vector<EntryInfo> entries,
                      const std::vector<std::string>& data);

// Raw deflate of a whole buffer.
Bytes deflate_raw(const void* data, size_t size, int level = Z_DEFAULT_COMPRESSION);
inline Bytes deflate_raw(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
  return deflate_raw(data.data(), data.size(), level);
}

// Writes bytes to a file (created or truncated). False on any failure.
bool write_file(const std::string& path, const void* data, size_t size);
inline bool write_file(const std::string& path, const Bytes& data) {
  return write_file(path, data.data(), data.size());
}

// The SHA-256 of `size` bytes into `digest`. False when hashing fails.
bool sha256_of(const void* data, size_t size, Sha256Digest& digest);

// The checksum file's line naming `name` for exactly these kit bytes, as
// kitpack writes it beside a kit. Empty when the bytes cannot be hashed or
// `name` cannot be written in the line (see config::checksum_line).
std::string checksum_line_of(const void* data, size_t size, const std::string& name);
inline std::string checksum_line_of(const Bytes& packed, const std::string& name) {
  return checksum_line_of(packed.data(), packed.size(), name);
}
inline std::string checksum_line_of(const std::string& packed, const std::string& name) {
  return checksum_line_of(packed.data(), packed.size(), name);
}

// Deflates `container` raw and writes it as a kit file.
bool write_kit(const std::string& path, const Bytes& container, int level = Z_DEFAULT_COMPRESSION);

// Streams a raw deflate kit into a file, so a large kit never sits in memory.
class RawDeflateWriter {
 public:
  explicit RawDeflateWriter(int level = Z_DEFAULT_COMPRESSION);
  ~RawDeflateWriter();
  RawDeflateWriter(const RawDeflateWriter&) = delete;
  RawDeflateWriter& operator=(const RawDeflateWriter&) = delete;

  // Creates or truncates the file. False (and error()) on failure.
  bool open(const std::string& path);
  // Writes to the open file `fd` (through a duplicate, which finish closes;
  // `fd` stays the caller's), as into a temporary file that is to take the
  // kit's name once it is whole.
  bool open(int fd);
  bool write(const void* data, size_t size);
  // Ends the stream and closes the file. False on any failure so far.
  bool finish();
  // After a successful finish: the SHA-256 of every byte written to the
  // file, for its checksum file.
  const Sha256Digest& digest() const { return digest_; }
  // Why the last call failed, one line.
  const std::string& error() const { return error_; }

 private:
  bool start();
  bool pump(int flush);

  z_stream stream_;
  bool initialised_ = false;
  int level_;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> out_;
  std::string error_;
  Sha256 hash_;
  Sha256Digest digest_{};
};

}  // namespace kitwriter
