#include "install/lz_compressor.h"

#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "install/kit_container.h"
#include "platform/file_api.h"
#include "platform/sha256.h"

namespace {

// Keeps the output of an inflation inside the free space that the run may
// use. The file system is asked only when the bytes granted by the last
// answer are used up, so a kit with room to spare costs one statvfs, and a
// bomb is stopped within one chunk of the line.
class SpaceGuard {
 public:
  explicit SpaceGuard(const UnpackLimits& limits) : limits_(limits) {}

  // Whether `bytes` more may be written.
  bool allows(uint64_t bytes) {
    if (limits_.spaceDirectory.empty()) return true;
    if (bytes <= granted_) {
      granted_ -= bytes;
      return true;
    }
    // Space may have come free since the last answer.
    uint64_t available = 0;
    if (!available_space(limits_.spaceDirectory, available)) return true;  // nothing to go by
    granted_ = available > limits_.reserve ? available - limits_.reserve : 0;
    if (bytes > granted_) return false;
    granted_ -= bytes;
    return true;
  }

  // After a failed write: was it the space?
  bool exhausted() {
    uint64_t available = 0;
    return !limits_.spaceDirectory.empty() && available_space(limits_.spaceDirectory, available) &&
           available <= limits_.reserve + LZCompressor::kBufferSize;
  }

 private:
  const UnpackLimits& limits_;
  uint64_t granted_ = 0;
};

// The inflater is given its input in pieces of this size, so that a hash
// sees each piece just before the inflater does, while it is in the cache.
constexpr size_t kInputChunk = 65536;

// Inflates `size` bytes of raw deflate data into `out`, hashing them into
// limits.hash when that is set. Returns 0 only when the stream reached its
// end; 13 for a rejected, truncated or oversized stream; 112 when the space
// guard refuses; 1223 when cancelled; the code of a failed write or hash step
// otherwise.
DWORD inflate_to(const uint8_t* input, size_t size, HANDLE out, const UnpackLimits& limits) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return kErrorInvalidData;

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[LZCompressor::kBufferSize]);
  std::unique_ptr<uint8_t[]> piece(limits.hash != nullptr ? new uint8_t[kInputChunk] : nullptr);
  SpaceGuard space(limits);
  size_t offset = 0;  // of the input not yet given to the inflater
  int result = Z_OK;
  DWORD stopped = 0;
  for (;;) {
    if (limits.cancelled && limits.cancelled()) {
      stopped = kErrorCancelled;
      break;
    }
    if (stream.avail_in == 0 && offset < size) {
      const size_t count = std::min(kInputChunk, size - offset);
      if (piece) {
        std::memcpy(piece.get(), input + offset, count);
        stopped = limits.hash->update(piece.get(), count);
        if (stopped != 0) break;
        stream.next_in = piece.get();
      } else {
        stream.next_in = const_cast<Bytef*>(input + offset);
      }
      stream.avail_in = static_cast<uInt>(count);
      offset += count;
    }
    stream.next_out = chunk.get();
    stream.avail_out = LZCompressor::kBufferSize;
    const uLong before = stream.total_out;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) result = Z_OK;
    const uLong produced = stream.total_out - before;
    if (stream.total_out > config::kMaxContainerSize) {
      result = Z_DATA_ERROR;
      break;
    }
    if (produced > 0) {
      if (!space.allows(produced)) {
        stopped = kErrorDiskFull;
        break;
      }
      DWORD written = 0;
      stopped = FileSystem::WriteFile(out, chunk.get(), static_cast<DWORD>(produced), &written, nullptr);
      if (stopped != 0) {
        // Another writer may have filled the file system meanwhile: that is
        // too little space as well, not a damaged kit.
        if (space.exhausted()) stopped = kErrorDiskFull;
        break;
      }
    }
    if (result != Z_OK) break;
    // Space left over with no end of stream and no input left: the stream
    // was cut (truncated).
    if (stream.avail_out != 0 && stream.avail_in == 0 && offset == size) break;
  }
  inflateEnd(&stream);
  if (stopped != 0) return stopped;
  // Only a stream that reached its end is whole; Z_OK here means it was cut.
  if (result != Z_STREAM_END) return kErrorInvalidData;
  // Bytes after the end of the stream are no part of any file, but they are
  // part of the kit that the checksum was taken of.
  if (limits.hash != nullptr && offset < size) return limits.hash->update(input + offset, size - offset);
  return 0;
}

}  // namespace

DWORD LZCompressor::unpack(const WString& packed, const WString& unpacked) {
  UniqueHandle out;
  const DWORD result = FileSystem::CreateFile(unpacked, kGenericWrite, 0, kCreateAlways, out.receive());
  if (!out.valid()) return result != 0 ? result : kErrorInvalidHandle;
  return unpack(packed, out.get(), UnpackLimits());
}

DWORD LZCompressor::unpack(const WString& packed, HANDLE unpacked, const UnpackLimits& limits) {
  UniqueHandle in;
  const int openError = open_regular_file(packed, in);
  if (openError == EISDIR || openError == ENOTSUP) return kErrorInvalidData;
  if (openError != 0) return setLastErrorByErrNo(openError);

  long high = 0;
  const DWORD low = FileSystem::SetFilePointer(in.get(), 0, &high, kFileEnd);
  const bool seekFailed = low == 0xFFFFFFFFu && FileSystem::GetLastError() != 0;
  const uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  DWORD result;
  if (seekFailed || high < 0 || size == 0 || size > config::kMaxContainerSize) {
    result = kErrorInvalidData;
  } else {
    UnpackLimits bounded = limits;
    bounded.reserve += size;
    // The stream is read once from front to back.
    const ReadOnlyMapping mapping(in.get(), static_cast<size_t>(size));
    result = mapping.valid() ? inflate_to(mapping.data(), mapping.size(), unpacked, bounded) : kErrorInvalidData;
  }
  // The unpacked file may have existed and been longer.
  if (result == 0) FileSystem::SetEndOfFile(unpacked);
  return result;
}

DWORD LZCompressor::pack(const WString& /*source*/, const WString& /*destination*/) { return 1; }
