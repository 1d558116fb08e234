#include "install/lz_compressor.h"

#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// The inflater is given its input in pieces of this size.
constexpr size_t kInputChunk = 131072;

// Hashes the pieces of the kit on a thread of its own while the inflater
// works on the same pieces, so that checking a kit costs about one copy of
// its packed bytes and no extra time for the hash on a machine with a second
// core. Each piece is copied out of the mapping once; the hash and the
// inflater both read that copy, so a file changed meanwhile cannot show the
// hash one thing and the inflater another. Without a thread (none could be
// started) the pieces are hashed in turn on the caller's.
class PieceHasher {
 public:
  static constexpr size_t kSlots = 4;

  explicit PieceHasher(Sha256& hash) : hash_(hash) {
    for (auto& slot : slots_) slot.reset(new uint8_t[kInputChunk]);
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // Hashed inline.
    }
  }
  ~PieceHasher() { stop(); }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  // Copies the next piece (at most kInputChunk bytes) and hands it to the
  // hash. Returns the copy, which stays unchanged until the call after the
  // next kSlots - 1; null when the hash has failed (finish says why).
  const uint8_t* add(const uint8_t* data, size_t size) {
    if (!thread_.joinable()) {
      std::memcpy(slots_[0].get(), data, size);
      return hash_.update(slots_[0].get(), size) == 0 ? slots_[0].get() : nullptr;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The inflater is done with every earlier piece; the slot is free once
    // the hash is done with the piece kSlots before this one.
    changed_.wait(lock, [this] { return added_ - hashed_ < kSlots || failed_ != 0; });
    if (failed_ != 0) return nullptr;
    const size_t index = added_ % kSlots;
    lock.unlock();
    std::memcpy(slots_[index].get(), data, size);
    lock.lock();
    sizes_[index] = size;
    ++added_;
    changed_.notify_all();
    return slots_[index].get();
  }

  // Waits until every piece is hashed. 0, or the code of the failing step.
  DWORD finish() {
    stop();
    return failed_ != 0 ? failed_ : hash_.status();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return hashed_ < added_ || stopping_; });
      if (hashed_ == added_) return;
      const size_t index = hashed_ % kSlots;
      const size_t size = sizes_[index];
      lock.unlock();
      const DWORD status = hash_.update(slots_[index].get(), size);
      lock.lock();
      ++hashed_;
      if (status != 0) failed_ = status;
      changed_.notify_all();
    }
  }

  // Lets the thread hash what it has been given, then ends it.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Sha256& hash_;
  std::unique_ptr<uint8_t[]> slots_[kSlots];
  size_t sizes_[kSlots] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t added_ = 0;   // pieces handed over
  size_t hashed_ = 0;  // pieces the hash has taken
  bool stopping_ = false;
  DWORD failed_ = 0;
  std::thread thread_;
};

// Inflates `size` bytes of raw deflate data into `out`, hashing them into
// limits.hash when that is set. Returns 0 only when the stream reached its
// end; 13 for a rejected, truncated or oversized stream; 112 when the space
// guard refuses; 1223 when cancelled; the code of a failed write or hash step
// otherwise.
DWORD inflate_to(const uint8_t* input, size_t size, HANDLE out, const UnpackLimits& limits) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return kErrorInvalidData;

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[LZCompressor::kBufferSize]);
  std::unique_ptr<PieceHasher> hasher(limits.hash != nullptr ? new PieceHasher(*limits.hash) : nullptr);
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
      if (hasher) {
        const uint8_t* copy = hasher->add(input + offset, count);
        if (copy == nullptr) break;  // finish tells why
        stream.next_in = const_cast<Bytef*>(copy);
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
  const DWORD hashed = hasher ? hasher->finish() : 0;
  if (stopped != 0) return stopped;
  if (hashed != 0) return hashed;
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
