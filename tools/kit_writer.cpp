/*
 * Lays out kit containers and packs them with zlib's raw deflate. ContainerBuilder appends
 * little-endian fields to a byte vector; build_table uses it for the header and entry table,
 * giving each entry the running sum of earlier sizes as its offset, and build_container appends
 * the data after the table. RawDeflateWriter streams instead: open, any number of writes, then
 * finish, with every compressed byte written to the file and fed to a SHA-256 whose digest holds
 * only after a successful finish.
 */
#include "tools/kit_writer.h"

#include "install/kit_checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kitwriter {

namespace {

constexpr size_t kOutChunk = 1 << 20;

// Byte size of a str() field: a 4-byte count plus two bytes per UTF-16 unit, so a two-unit string
// takes 4 + 4 = 8.
uint32_t string_size(const WString& value) { return 4 + 2 * static_cast<uint32_t>(value.size()); }

}  // namespace

ContainerBuilder& ContainerBuilder::u32(uint32_t value) {
  // Least significant byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

ContainerBuilder& ContainerBuilder::str(const WString& value) {
  u32(static_cast<uint32_t>(value.size()));
  for (WChar unit : value) {
    bytes_.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return *this;
}

ContainerBuilder& ContainerBuilder::raw(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return *this;
}

ContainerBuilder& ContainerBuilder::zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

ContainerBuilder& ContainerBuilder::descriptionRecord(const DescriptionSpec& d, uint32_t padding) {
  // The size field counts itself (the leading 4), the four strings and the padding.
  const uint32_t size = 4 + string_size(d.language) + string_size(d.productName) +
                        string_size(d.vendorName) + string_size(d.descriptionFile) + padding;
  u32(size).str(d.language).str(d.productName).str(d.vendorName).str(d.descriptionFile);
  return zeros(padding);
}

ContainerBuilder& ContainerBuilder::entryRecord(const WString& name, uint64_t fileTime,
                                                uint32_t offset, uint32_t size, uint32_t padding) {
  // 4 for the size field itself, the name, 16 for time, offset and size (four u32 fields), then
  // padding; a three-unit name gives 4 + 10 + 16 = 30.
  const uint32_t recordSize = 4 + string_size(name) + 16 + padding;
  u32(recordSize).str(name);
  u32(static_cast<uint32_t>(fileTime)).u32(static_cast<uint32_t>(fileTime >> 32));
  u32(offset).u32(size);
  return zeros(padding);
}

Bytes build_table(const HeaderSpec& header, const std::vector<EntryInfo>& entries) {
  ContainerBuilder builder;
  if (header.singleLanguage) {
    const DescriptionSpec empty;
    const DescriptionSpec& d = header.descriptions.empty() ? empty : header.descriptions.front();
    // A leading 0 marks the single-language header; the language field is not written.
    builder.u32(0).str(d.productName).str(d.vendorName).str(d.descriptionFile);
  } else {
    // A headerKind of 0 would read as single-language, so it is written as 1.
    builder.u32(header.headerKind == 0 ? 1 : header.headerKind);
    builder.u32(static_cast<uint32_t>(header.descriptions.size()));
    for (const DescriptionSpec& d : header.descriptions) builder.descriptionRecord(d);
  }
  builder.u32(static_cast<uint32_t>(entries.size()));
  uint32_t offset = 0;
  for (const EntryInfo& entry : entries) {
    builder.entryRecord(entry.name, entry.fileTime, offset, entry.size);
    // Offsets are relative to the data area: sizes 5 and 7 give offsets 0 and 5, and 12 for a
    // third entry.
    offset += entry.size;
  }
  return builder.take();
}

Bytes build_container(const HeaderSpec& header, std::vector<EntryInfo> entries,
                      const std::vector<std::string>& data) {
  if (data.size() != entries.size()) throw std::invalid_argument("one data block per entry");
  // Sizes are taken from the data blocks, so the table's sizes match the bytes appended after it.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].size = static_cast<uint32_t>(data[i].size());
  Bytes container = build_table(header, entries);
  for (const std::string& block : data) container.insert(container.end(), block.begin(), block.end());
  return container;
}

Bytes deflate_raw(const void* data, size_t size, int level) {
  z_stream stream{};
  // Window bits -15 select raw deflate, with no zlib header or trailer.
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  Bytes out(deflateBound(&stream, static_cast<uLong>(size)) + 16);
  stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

bool sha256_of(const void* data, size_t size, Sha256Digest& digest) {
  Sha256 hash;
  return hash.update(data, size) == 0 && hash.finish(digest) == 0;
}

std::string checksum_line_of(const void* data, size_t size, const std::string& name) {
  Sha256Digest digest{};
  if (!sha256_of(data, size, digest)) return std::string();
  return config::checksum_line(digest, name);
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // fwrite is skipped for size 0, so data is not touched then.
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // fclose is checked too, since buffered bytes may fail to reach the file only when it flushes.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

bool write_kit(const std::string& path, const Bytes& container, int level) {
  const Bytes packed = deflate_raw(container, level);
  return write_file(path, packed);
}

RawDeflateWriter::RawDeflateWriter(int level) : stream_{}, level_(level), out_(kOutChunk) {}

RawDeflateWriter::~RawDeflateWriter() {
  if (initialised_) deflateEnd(&stream_);
  if (file_ != nullptr) std::fclose(file_);
}

bool RawDeflateWriter::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = std::string("cannot create '") + path + "': " + std::strerror(errno);
    return false;
  }
  return start();
}

bool RawDeflateWriter::open(int fd) {
  // Duplicates fd with close-on-exec so that fclose in finish closes only the copy.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  file_ = own >= 0 ? ::fdopen(own, "wb") : nullptr;
  if (file_ == nullptr) {
    error_ = std::string("cannot write the kit: ") + std::strerror(errno);
    if (own >= 0) ::close(own);
    return false;
  }
  return start();
}

bool RawDeflateWriter::start() {
  if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    error_ = "cannot start the deflater";
    return false;
  }
  initialised_ = true;
  return true;
}

// Runs deflate until the current input is consumed (or, with Z_FINISH, until the stream ends),
// writing and hashing each output chunk, so the hash covers exactly the file's bytes.
bool RawDeflateWriter::pump(int flush) {
  for (;;) {
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int result = deflate(&stream_, flush);
    if (result == Z_STREAM_ERROR) {
      error_ = "deflate failed";
      return false;
    }
    const size_t produced = out_.size() - stream_.avail_out;
    if (produced != 0 && std::fwrite(out_.data(), 1, produced, file_) != produced) {
      error_ = std::string("cannot write the kit: ") + std::strerror(errno);
      return false;
    }
    if (hash_.update(out_.data(), produced) != 0) {
      error_ = "cannot hash the kit (error " + std::to_string(hash_.status()) + ")";
      return false;
    }
    if (flush == Z_FINISH) {
      if (result == Z_STREAM_END) return true;
    } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
      return true;
    }
  }
}

bool RawDeflateWriter::write(const void* data, size_t size) {
  if (!initialised_ || file_ == nullptr) return false;
  const Bytef* in = static_cast<const Bytef*>(data);
  while (size != 0) {
    // avail_in is 32-bit.
    const size_t step = size < (1u << 30) ? size : (1u << 30);
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(step);
    if (!pump(Z_NO_FLUSH)) return false;
    in += step;
    size -= step;
  }
  return true;
}

bool RawDeflateWriter::finish() {
  if (!initialised_ || file_ == nullptr) return false;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  bool ok = pump(Z_FINISH);
  // The deflater is released even when pump failed, and initialised_ is cleared so the destructor
  // does not end it again.
  deflateEnd(&stream_);
  initialised_ = false;
  if (std::fclose(file_) != 0 && ok) {
    error_ = std::string("cannot write the kit: ") + std::strerror(errno);
    ok = false;
  }
  file_ = nullptr;
  // The digest is taken only when everything before it succeeded.
  if (ok && hash_.finish(digest_) != 0) {
    error_ = "cannot hash the kit (error " + std::to_string(hash_.status()) + ")";
    ok = false;
  }
  return ok;
}

}  // namespace kitwriter
