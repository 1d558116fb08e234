#include "install/lz_compressor.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "install/kit_container.h"
#include "platform/file_api.h"
#include "platform/sha256.h"
#include "platform/text_utils.h"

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

}  // namespace

struct KitInflater::State {
  z_stream stream{};
  bool initialised = false;
  std::unique_ptr<uint8_t[]> input{new uint8_t[kInputChunk]};
};

KitInflater::KitInflater() : state_(new State) {
  state_->initialised = inflateInit2(&state_->stream, -15) == Z_OK;
}

KitInflater::~KitInflater() {
  wholeHash_.reset();
  if (state_->initialised) inflateEnd(&state_->stream);
}

DWORD KitInflater::open(const WString& packed) { return open(narrow_lib(packed)); }

DWORD KitInflater::open(const std::string& packed, bool unnoticed) {
  wholeHash_.reset();
  error_ = 0;
  const int openError = unnoticed ? open_regular_file_unnoticed(packed, in_) : open_regular_file(packed, in_);
  if (openError == EISDIR || openError == ENOTSUP) return kErrorInvalidData;
  if (openError != 0) {
    error_ = openError;
    errorCall_ = "open";
    return errnoToCode(openError);
  }
  const FileStatus status = handle_status(in_.get());
  packedSize_ = status.size;
  if (status.type != FileType::kRegular || packedSize_ == 0 || packedSize_ > config::kMaxContainerSize ||
      !state_->initialised) {
    in_.reset();
    return kErrorInvalidData;
  }
  return 0;
}

struct KitInflater::WholeHash {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> stop{false};
  DWORD result = 0;
  int error = 0;
  Sha256Digest digest{};
  std::thread thread;

  ~WholeHash() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

  // Reads and hashes the whole file behind `in`; the outcome goes to the
  // fields above, under the lock, and done says it is there.
  void run(HANDLE in) {
    DWORD code = 0;
    int failedErrno = 0;
    Sha256Digest made{};
    {
      Sha256 hash;
      std::unique_ptr<uint8_t[]> buffer;
      code = hash.status();
      try {
        buffer.reset(new uint8_t[kInputChunk]);
      } catch (const std::bad_alloc&) {
        // Nothing may leave this thread: the want of memory is its outcome.
        code = kErrorNotEnoughMemory;
      }
      uint64_t offset = 0;
      while (code == 0) {
        if (stop) {
          code = kErrorCancelled;
          break;
        }
        const long got = read_at(in, buffer.get(), kInputChunk, offset);
        if (got < 0) {
          failedErrno = static_cast<int>(-got);
          code = errnoToCode(failedErrno);
          break;
        }
        if (got == 0) break;
        offset += static_cast<uint64_t>(got);
        code = hash.update(buffer.get(), static_cast<size_t>(got));
      }
      if (code == 0) code = hash.finish(made);
    }
    std::lock_guard<std::mutex> lock(mutex);
    result = code;
    error = failedErrno;
    digest = made;
    done = true;
    ended.notify_all();
  }
};

void KitInflater::startHashWhole() {
  wholeHash_.reset();
  // Before the first byte is read: a change while the hash runs must show
  // as well, since the inflation reads the kit again.
  hashedStatus_ = handle_status(in_.get());
  hashed_ = true;
  wholeHash_.reset(new WholeHash);
  if (!in_.valid()) return;
  try {
    WholeHash* hash = wholeHash_.get();
    HANDLE in = in_.get();
    hash->thread = std::thread([hash, in] { hash->run(in); });
  } catch (const std::system_error&) {
    // No thread to be had: finishHashWhole hashes on its caller's.
  }
}

DWORD KitInflater::finishHashWhole(Sha256Digest& digest, const std::function<bool()>& cancelled) {
  if (!wholeHash_) return kErrorInvalidParameter;
  if (!in_.valid()) {
    wholeHash_.reset();
    return kErrorInvalidHandle;
  }
  WholeHash& hash = *wholeHash_;
  if (!hash.thread.joinable()) {
    if (cancelled && cancelled()) hash.stop = true;
    hash.run(in_.get());
  }
  {
    std::unique_lock<std::mutex> lock(hash.mutex);
    // Asked every 20 ms: a person who stops the wizard while a large kit is
    // hashed is not kept waiting for the rest of it.
    while (!hash.done) {
      if (hash.ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return hash.done; })) break;
      if (cancelled) {
        lock.unlock();
        const bool stop = cancelled();
        lock.lock();
        if (stop) hash.stop = true;
      }
    }
  }
  if (hash.thread.joinable()) hash.thread.join();
  const DWORD result = hash.result;
  error_ = hash.error;
  errorCall_ = hash.error != 0 ? "read" : "";
  digest = hash.digest;
  wholeHash_.reset();
  return result;
}

bool KitInflater::changedSinceHash() const {
  if (!hashed_) return false;
  return !unchanged_regular_file(hashedStatus_, handle_status(in_.get()));
}

void KitInflater::watchForChanges() {
  hashedStatus_ = handle_status(in_.get());
  hashed_ = true;
}

DWORD KitInflater::rewind() {
  if (!in_.valid()) return kErrorInvalidHandle;
  if (const int error = seek_handle(in_.get(), 0)) {
    error_ = error;
    errorCall_ = "lseek";
    return failed_ = errnoToCode(error);
  }
  z_stream& stream = state_->stream;
  if (inflateReset(&stream) != Z_OK) return failed_ = kErrorInvalidData;
  stream.next_in = nullptr;
  stream.avail_in = 0;
  eof_ = false;
  ended_ = false;
  failed_ = 0;
  error_ = 0;
  errorCall_ = "";
  return 0;
}

uint64_t KitInflater::inflated() const { return state_->stream.total_out; }

DWORD KitInflater::fill() {
  z_stream& stream = state_->stream;
  const long got = read_next(in_.get(), state_->input.get(), kInputChunk);
  if (got < 0) {
    error_ = static_cast<int>(-got);
    errorCall_ = "read";
    return failed_ = errnoToCode(error_);
  }
  if (got == 0) {
    eof_ = true;
    return 0;
  }
  stream.next_in = state_->input.get();
  stream.avail_in = static_cast<uInt>(got);
  return 0;
}

DWORD KitInflater::read(uint8_t* out, size_t size, size_t& got) {
  got = 0;
  if (failed_ != 0) return failed_;
  if (!in_.valid()) return failed_ = kErrorInvalidHandle;
  z_stream& stream = state_->stream;
  while (got < size && !ended_) {
    if (stream.avail_in == 0 && !eof_) {
      if (fill() != 0) return failed_;
      continue;
    }
    stream.next_out = out + got;
    const size_t room = std::min<size_t>(size - got, 1u << 30);
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    got += room - stream.avail_out;
    if (stream.total_out > config::kMaxContainerSize) return failed_ = kErrorInvalidData;
    if (result == Z_STREAM_END) {
      ended_ = true;
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0) {
      // No progress without more input: at the end of the file the stream
      // was cut (truncated).
      if (eof_) return failed_ = kErrorInvalidData;
    } else if (result != Z_OK) {
      return failed_ = kErrorInvalidData;
    } else if (stream.avail_in == 0 && eof_ && stream.avail_out != 0) {
      return failed_ = kErrorInvalidData;
    }
  }
  return 0;
}

KitStream::KitStream(std::unique_ptr<KitInflater> inflater) : inflater_(std::move(inflater)) {}

KitStream::~KitStream() { stop(); }

DWORD KitStream::start() {
  started_ = true;
  try {
    for (auto& slot : slots_) slot.reset(new uint8_t[kChunkSize]);
    thread_ = std::thread([this] { produce(); });
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    failure_ = kErrorNotEnoughMemory;
  }
  return 0;
}

void KitStream::produce() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // With every chunk full it sleeps until kRefill are free, and fills
    // them in one go: a wake for each chunk given back cost the consumer
    // its core as often.
    if (filled_ - taken_ == kSlots) {
      producerWaiting_ = true;
      changed_.wait(lock, [this] { return kSlots - (filled_ - taken_) >= kRefill || stopping_; });
      producerWaiting_ = false;
    }
    if (stopping_) return;
    const size_t index = filled_ % kSlots;
    lock.unlock();
    size_t got = 0;
    const DWORD result = inflater_->read(slots_[index].get(), kChunkSize, got);
    if (result == 0 && hasher_.active()) hasher_.add(slots_[index].get(), got);
    lock.lock();
    if (result != 0) {
      failure_ = result;
      ended_ = true;
    } else {
      if (got != 0) {
        sizes_[index] = got;
        ++filled_;
      }
      // Published after the digests they count (read without the mutex).
      digestsFailed_.store(hasher_.failed(), std::memory_order_release);
      digested_.store(hasher_.finished(), std::memory_order_release);
      if (got < kChunkSize) {
        ended_ = true;
        // What was inflated must be what the checksum proved.
        if (inflater_->changedSinceHash()) failure_ = kErrorInvalidData;
      }
    }
    // Told after the mutex is given up: woken while it was held, the
    // consumer would only wait for it, and take the core from this thread.
    const bool ended = ended_;
    lock.unlock();
    changed_.notify_all();
    if (ended) return;
    lock.lock();
  }
}

void SpanHasher::start(std::vector<StreamSpan> spans) {
  spans_ = std::move(spans);
  digests_.assign(spans_.size(), Sha256Digest{});
  position_ = 0;
  hashing_ = 0;
  failed_ = hash_.restart() != 0;
}

void SpanHasher::add(const uint8_t* data, size_t size) {
  const uint64_t at = position_;
  const uint64_t end = at + size;
  position_ = end;
  while (hashing_ < spans_.size()) {
    const StreamSpan& span = spans_[hashing_];
    if (span.start >= end) return;
    const uint64_t from = std::max(span.start, at);
    const uint64_t to = std::min(span.end, end);
    if (!failed_ && from < to && hash_.update(data + (from - at), static_cast<size_t>(to - from)) != 0) {
      failed_ = true;
    }
    if (span.end > end) return;
    if (!failed_ && (hash_.finish(digests_[hashing_]) != 0 || hash_.restart() != 0)) failed_ = true;
    ++hashing_;
  }
}

void KitStream::digestSpans(std::vector<StreamSpan> spans) {
  if (!started_) hasher_.start(std::move(spans));
}

DWORD KitStream::spanDigest(size_t index, Sha256Digest& digest) {
  // Asked for every file: no mutex. A digest counted is written for good.
  if (index >= digested_.load(std::memory_order_acquire)) return kErrorInvalidParameter;
  if (digestsFailed_.load(std::memory_order_acquire)) return kErrorNotEnoughMemory;
  digest = hasher_.digest(index);
  return 0;
}

DWORD KitStream::take(size_t want, const uint8_t*& data, size_t& size) {
  data = nullptr;
  size = 0;
  if (!started_) start();
  if (stopping_.load(std::memory_order_acquire)) return kErrorCancelled;
  // Within the chunk in hand nothing is shared: the producer never touches
  // a chunk until it is given back. Most files are taken without the mutex.
  if (offset_ < held_) return serve(want, data, size);
  // The chunk in hand is used up: it goes back to the producer, told once
  // the mutex is free.
  if (held_ != 0) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
      wake = producerWaiting_ && kSlots - (filled_ - taken_) >= kRefill;
    }
    offset_ = 0;
    held_ = 0;
    if (wake) changed_.notify_all();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return taken_ < filled_ || ended_ || stopping_; });
  if (stopping_) return kErrorCancelled;
  if (taken_ == filled_) return failure_;  // the end, or why it came early
  held_ = sizes_[taken_ % kSlots];
  lock.unlock();
  return serve(want, data, size);
}

DWORD KitStream::serve(size_t want, const uint8_t*& data, size_t& size) {
  size = std::min(want, held_ - offset_);
  data = slots_[taken_ % kSlots].get() + offset_;
  offset_ += size;
  position_ += size;
  return 0;
}

DWORD KitStream::skip(uint64_t count, const std::function<bool()>& cancelled) {
  while (count != 0) {
    if (cancelled && cancelled()) return kErrorCancelled;
    const uint8_t* data = nullptr;
    size_t size = 0;
    const DWORD result = take(static_cast<size_t>(std::min<uint64_t>(count, kChunkSize)), data, size);
    if (result != 0) return result;
    if (size == 0) return kErrorInvalidData;
    count -= size;
  }
  return 0;
}

void KitStream::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

DWORD LZCompressor::unpackRest(KitInflater& in, HANDLE unpacked, const UnpackLimits& limits, int* writeError) {
  int ignored = 0;
  int& error = writeError != nullptr ? *writeError : ignored;
  error = 0;
  UnpackLimits bounded = limits;
  bounded.reserve += in.packedSize();
  SpaceGuard space(bounded);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kBufferSize]);
  DWORD result = 0;
  for (;;) {
    if (limits.cancelled && limits.cancelled()) {
      result = kErrorCancelled;
      break;
    }
    size_t produced = 0;
    result = in.read(chunk.get(), kBufferSize, produced);
    if (result != 0) break;
    if (produced > 0) {
      if (!space.allows(produced)) {
        result = kErrorDiskFull;
        break;
      }
      error = write_to(unpacked, chunk.get(), produced);
      if (error != 0) {
        // Another writer may have filled the file system meanwhile: that is
        // too little space as well, not a damaged kit.
        result = space.exhausted() ? kErrorDiskFull : errnoToCode(error);
        break;
      }
    }
    if (produced < kBufferSize) break;
  }
  // The unpacked file may have existed and been longer.
  if (result == 0) {
    error = cut_at_position(unpacked);
    if (error != 0) result = errnoToCode(error);
  }
  return result;
}

DWORD LZCompressor::unpack(const WString& packed, const WString& unpacked) {
  UniqueHandle out;
  const DWORD result = FileSystem::CreateFile(unpacked, kGenericWrite, 0, kCreateAlways, out.receive());
  if (!out.valid()) return result != 0 ? result : kErrorInvalidHandle;
  return unpack(packed, out.get(), UnpackLimits());
}

DWORD LZCompressor::unpack(const WString& packed, HANDLE unpacked, const UnpackLimits& limits) {
  KitInflater in;
  const DWORD opened = in.open(packed);
  if (opened != 0) return opened;
  return unpackRest(in, unpacked, limits);
}
