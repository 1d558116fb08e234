#include "install/kit_reader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <cerrno>
#include <utility>

#include "install/kit_checksum.h"
#include "install/run_registry.h"
#include "platform/file_api.h"
#include "platform/sha256.h"
#include "platform/text_utils.h"

namespace config {

namespace {

// Reads the head of the container (descriptions and entry table) straight
// from the inflater, before the container's size is known: bounded by the
// container limit, and memory grows only with bytes that really came out of
// the stream, so a record size near 4 GiB in a tiny kit reserves nothing.
// The bytes read stay in `head` (the copy route writes them out again).
// Each read returns false at the first failure, and code() says which: 13
// for a damaged head, else the inflater's own.
class HeadReader {
 public:
  // A record's body: valid until the next read.
  struct Body {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
  };

  HeadReader(KitInflater& inflater, std::vector<uint8_t>& head) : inflater_(inflater), head_(head) {}

  DWORD code() const { return code_; }
  uint64_t position() const { return head_.size(); }

  bool readU32(uint32_t& value) {
    size_t at = 0;
    if (!take(kFieldSize, at)) return false;
    value = load_le32(head_.data() + at);
    return true;
  }

  bool readString(WString& text) {
    uint32_t count = 0;
    if (!readU32(count)) return false;
    if (count > kMaxKitTextUnits) return damaged();
    size_t at = 0;
    if (!take(static_cast<uint64_t>(count) * 2, at)) return false;
    text = decode_utf16le(head_.data() + at, count);
    return true;
  }

  // Nothing to check a count against before the stream ends: each record is
  // checked as it comes.
  bool readCount(uint32_t minRecordSize, uint32_t& count) {
    if (!readU32(count)) return false;
    return count <= remaining() / minRecordSize || damaged();
  }

  bool readRecord(uint32_t minRecordSize, Body& body) {
    uint32_t size = 0;
    if (!readU32(size)) return false;
    if (size < minRecordSize) return damaged();
    const uint64_t bodySize = static_cast<uint64_t>(size) - kFieldSize;
    size_t at = 0;
    if (!take(bodySize, at)) return false;
    body = Body{head_.data() + at, static_cast<size_t>(bodySize)};
    return true;
  }

  bool damaged() {
    code_ = kErrorInvalidData;
    return false;
  }

 private:
  uint64_t remaining() const { return kMaxContainerSize - position(); }

  // Appends the next `count` bytes of the stream to the head, in pieces;
  // `at` is where they start.
  bool take(uint64_t count, size_t& at) {
    if (count > remaining()) return damaged();
    constexpr size_t kPiece = 65536;
    at = head_.size();
    uint64_t left = count;
    while (left != 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      const size_t before = head_.size();
      head_.resize(before + piece);
      size_t got = 0;
      const DWORD result = inflater_.read(head_.data() + before, piece, got);
      if (result != 0) {
        code_ = result;
        return false;
      }
      // The stream ended inside the head: a damaged kit.
      if (got != piece) return damaged();
      left -= piece;
    }
    return true;
  }

  KitInflater& inflater_;
  std::vector<uint8_t>& head_;
  DWORD code_ = 0;
};

// Fills `head` from the reader; false at the first failure (reader.code()).
// Every entry name is checked and given "/" between levels here, once: no
// one after the reader sees a backslash.
bool read_head(HeadReader& reader, KitHead& head) {
  uint32_t headerKind = 0;
  if (!reader.readU32(headerKind)) return false;
  if (headerKind == 0) {
    KitDescription description;
    description.language = u"en";
    if (!reader.readString(description.productName) || !reader.readString(description.vendorName) ||
        !reader.readString(description.descriptionFile)) {
      return false;
    }
    head.descriptions.push_back(std::move(description));
  } else {
    uint32_t count = 0;
    if (!reader.readCount(kMinDescriptionRecordSize, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      HeadReader::Body body;
      if (!reader.readRecord(kMinDescriptionRecordSize, body)) return false;
      KitDescription description;
      if (!parse_description_record(body.bytes, body.count, description)) return reader.damaged();
      head.descriptions.push_back(std::move(description));
    }
  }

  uint32_t count = 0;
  if (!reader.readCount(kMinEntryRecordSize, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    HeadReader::Body body;
    if (!reader.readRecord(kMinEntryRecordSize, body)) return false;
    KitFileEntry entry;
    if (!parse_entry_record(body.bytes, body.count, entry)) return reader.damaged();
    if (!is_safe_entry_name(entry.name)) return reader.damaged();
    std::replace(entry.name.begin(), entry.name.end(), u'\\', u'/');
    head.entries.push_back(std::move(entry));
  }
  return true;
}

// What failed in the inflater, after it returned `code`: its system call
// where one failed, else the code's kind.
Failure inflater_failure(const KitInflater& inflater, DWORD code, const std::string& kitPath) {
  if (inflater.error() != 0) return failure_from_errno(inflater.error(), inflater.errorCall(), kitPath);
  return kit_code_failure(code);
}

// Why the checksum file of the kit at `kitPath` proves nothing, after
// read_kit_checksum returned `read`: missing, or there but of no use (no
// line of a checksum, or unreadable). Either way the kit itself may be
// whole, so it is not called damaged.
Failure checksum_failure(DWORD read, const std::string& kitPath) {
  return failure_of(read == kErrorFileNotFound ? FailureKind::kChecksumMissing : FailureKind::kChecksumMismatch,
                    kitPath + ".sha256");
}

// The hash that startHashWhole began, held against `expected`: 0, or the
// code with `failure` set.
DWORD finish_proof(KitInflater& inflater, const Sha256Digest& expected, const std::function<bool()>& cancelled,
                   const std::string& kitPath, Failure& failure) {
  Sha256Digest actual{};
  const DWORD hashed = inflater.finishHashWhole(actual, cancelled);
  if (hashed != 0) {
    failure = inflater.error() != 0 || hashed == kErrorCancelled ? inflater_failure(inflater, hashed, kitPath)
                                                                 : failure_of(FailureKind::kSystem);
    return hashed;
  }
  if (actual != expected) {
    failure = failure_of(FailureKind::kChecksumMismatch, kitPath + ".sha256");
    return kErrorInvalidData;
  }
  return 0;
}

// The proof of a head read whole: the hash must match, and the kit's file
// must not have changed since the hash began (the head may then come from
// other bytes than those hashed: damaged). 0, or the code with `failure` set.
DWORD finish_proof_of_head(KitInflater& inflater, const Sha256Digest& expected,
                           const std::function<bool()>& cancelled, const std::string& kitPath, Failure& failure) {
  if (const DWORD proved = finish_proof(inflater, expected, cancelled, kitPath, failure)) return proved;
  if (inflater.changedSinceHash()) {
    failure = failure_of(FailureKind::kDamagedKit, kitPath);
    return kErrorInvalidData;
  }
  return 0;
}

// The head of the kit open in `inflater`, read into `head` (its bytes into
// `bytes`, `dataStart` where the data begins). With `expected`, the whole
// kit is hashed meanwhile on a thread of its own and must match before any
// of the head counts: a kit that does not match is refused as such whatever
// its head holds, and one whose file changed since the hash began as
// damaged. 0, or the code with `failure` set. With `proveLater`, a head
// read whole returns at once with the hash still running (`pending` set):
// the caller finishes the proof (finish_proof_of_head) before anything of
// the head counts.
DWORD read_proven_head(KitInflater& inflater, const Sha256Digest* expected, const std::function<bool()>& cancelled,
                       const std::string& kitPath, KitHead& head, std::vector<uint8_t>& bytes, uint64_t& dataStart,
                       Failure& failure, bool proveLater, bool& pending) {
  pending = false;
  if (expected != nullptr) inflater.startHashWhole();
  HeadReader reader(inflater, bytes);
  const bool read = read_head(reader, head);
  dataStart = reader.position();
  if (expected != nullptr && read && proveLater) {
    pending = true;
    return 0;
  }
  if (expected != nullptr) {
    if (const DWORD proved = finish_proof(inflater, *expected, cancelled, kitPath, failure)) return proved;
  }
  if (!read) {
    failure = inflater_failure(inflater, reader.code(), kitPath);
    return reader.code();
  }
  if (expected != nullptr && inflater.changedSinceHash()) {
    failure = failure_of(FailureKind::kDamagedKit, kitPath);
    return kErrorInvalidData;
  }
  return 0;
}

}  // namespace

Failure kit_code_failure(DWORD code) {
  switch (code) {
    case kErrorCancelled:
      return failure_of(FailureKind::kCancelled);
    case kErrorNotEnoughMemory:
      return failure_of(FailureKind::kNoMemory);
    case kErrorDiskFull:
      return failure_of(FailureKind::kNoSpace);
    default:
      return failure_of(FailureKind::kDamagedKit);
  }
}

DWORD KitReader::fail(DWORD code, const Failure& failure, KitHead& head) {
  head = KitHead();
  close();
  failure_ = failure;
  return code;
}

DWORD KitReader::open(const WString& kitPath, KitHead& head, const std::function<bool()>& cancelled,
                      KitChecksum checksum) {
  close();
  head = KitHead();
  tempSpaceNeeded_ = 0;
  provenDigest_.clear();
  failure_ = Failure();
  const std::string kitName = narrow_lib(kitPath);
  // Any way out, std::bad_alloc included, leaves nothing behind.
  struct Cleanup {
    KitReader& reader;
    KitHead& head;
    bool done = false;
    ~Cleanup() {
      if (done) return;
      head = KitHead();
      reader.close();
    }
  } cleanup{*this, head};

  Sha256Digest expected{};
  bool verify = false;
  if (checksum != KitChecksum::kIgnore) {
    const DWORD read = read_kit_checksum(kitName, expected);
    if (read == 0) {
      verify = true;
    } else if (read != kErrorFileNotFound || checksum == KitChecksum::kRequired) {
      return fail(kErrorInvalidData, checksum_failure(read, kitName), head);
    }
  }
  std::unique_ptr<KitInflater> inflater(new KitInflater);
  DWORD result = inflater->open(kitName);
  if (result != 0) return fail(result, inflater_failure(*inflater, result, kitName), head);
  // The head is read while the whole packed file is hashed beside it, and
  // believed only once the hash has proven the kit; what is inflated
  // afterwards comes through the same handle.
  if (!verify) {
    // Without a checksum the data may be inflated long after the head (when
    // a run first needs it), or twice: whatever is read later must come from
    // the file as it stands now.
    inflater->watchForChanges();
  }
  std::vector<uint8_t> bytes;
  uint64_t dataStart = 0;
  Failure failure;
  bool pending = false;
  result = read_proven_head(*inflater, verify ? &expected : nullptr, cancelled, kitName, head, bytes, dataStart,
                            failure, proveLater_, pending);
  if (result != 0) return fail(result, failure, head);
  // The proof left running is finished here wherever open goes no further
  // than the head: a refusal (a kit that does not match is refused as such
  // whatever its head says), and the copy route, which inflates the kit now.
  auto proveNow = [&]() -> DWORD {
    if (!pending) return 0;
    pending = false;
    return finish_proof_of_head(*inflater, expected, cancelled, kitName, failure);
  };
  auto refuse = [&](DWORD code, const Failure& why) {
    if (const DWORD proved = proveNow()) return fail(proved, failure, head);
    return fail(code, why, head);
  };
  uint64_t end = dataStart;
  for (const KitFileEntry& entry : head.entries) end = std::max(end, dataStart + entry.offset + entry.size);
  if (end > kMaxContainerSize) return refuse(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName));
  const bool straight = streamable(head);
  if (!straight) {
    if (const DWORD proved = proveNow()) return fail(proved, failure, head);
  }
  if (verify && !pending) provenDigest_ = sha256_hex(expected);

  kitName_ = kitName;
  dataStart_ = dataStart;
  dataEnd_ = end;
  hashedAhead_.clear();
  if (straight) {
    // Where each smaller entry with bytes lies in the data (as the stream
    // counts): the stream's thread takes their digests as it inflates them.
    for (const KitFileEntry& entry : head.entries) {
      if (entry.size != 0 && entry.size <= kHashAheadBytes) {
        hashedAhead_.push_back(StreamSpan{entry.offset, static_cast<uint64_t>(entry.offset) + entry.size});
      }
    }
    if (verify) {
      route_ = KitRoute::kProvenStream;
    } else if (end - dataStart <= memoryBudget_) {
      route_ = KitRoute::kMemory;
    } else {
      route_ = KitRoute::kCheckedStream;
    }
  } else {
    route_ = KitRoute::kCopy;
    WString tempPath;
    FileSystem::GetTempPath(tempPath);
    // The container ends no sooner than its furthest entry: known now, so a
    // kit that cannot fit is refused before the rest is inflated, with the
    // margin that the inflation itself keeps free.
    uint64_t free = 0;
    const uint64_t needed = end + inflater->packedSize() + UnpackLimits::kDefaultReserve;
    if (available_space(tempPath, free) && free < needed) {
      tempSpaceNeeded_ = needed;
      return fail(kErrorDiskFull, failure_of(FailureKind::kNoSpace, narrow_lib(tempPath)), head);
    }
  }
  // A stop asked while the head was read ends the open, whether or not
  // anything is left for it to inflate.
  if (cancelled && cancelled()) return refuse(kErrorCancelled, failure_of(FailureKind::kCancelled));
  // Every route counts offsets from the start of the container.
  for (KitFileEntry& entry : head.entries) entry.offset += static_cast<DWORD>(dataStart);
  // The copy writes the head out again; a second pass (the checked stream,
  // which the memory route falls back to) must meet the same bytes.
  if (route_ != KitRoute::kProvenStream) headBytes_ = std::move(bytes);
  inflater_ = std::move(inflater);
  if (route_ == KitRoute::kProvenStream) {
    // The checksum has proven the kit whole: the files come straight from
    // the stream, and nothing goes to the temporary directory. The stream's
    // thread starts with the first read: a run that copies nothing inflates
    // nothing. With the proof still under way, the stream waits for it.
    streamStart_ = dataStart;
    if (pending) {
      proofPending_ = true;
      expected_ = expected;
    } else {
      startStream();
      dataReady_ = true;
    }
  } else if (!deferData_) {
    KitHead scratch;
    result = prepareData(cancelled, scratch);
    if (result != 0) return fail(result, failure_, head);
  }
  cleanup.done = true;
  return 0;
}

DWORD KitReader::prove(const std::function<bool()>& cancelled) {
  if (!proofPending_) return 0;
  proofPending_ = false;
  Failure failure;
  const DWORD result = finish_proof_of_head(*inflater_, expected_, cancelled, kitName_, failure);
  if (result != 0) {
    KitHead none;
    return fail(result, failure, none);
  }
  provenDigest_ = sha256_hex(expected_);
  startStream();
  dataReady_ = true;
  return 0;
}

DWORD KitReader::loadData(const std::function<bool()>& cancelled) {
  if (proofPending_) return prove(cancelled);
  if (dataReady_) return 0;
  if (route_ == KitRoute::kClosed) {
    failure_ = failure_of(FailureKind::kSystem, std::string(), EBADF);
    return kErrorInvalidHandle;
  }
  KitHead scratch;
  // std::bad_alloc leaves no copy behind either.
  struct Cleanup {
    KitReader& reader;
    bool done = false;
    ~Cleanup() {
      if (!done) reader.close();
    }
  } cleanup{*this};
  const DWORD result = prepareData(cancelled, scratch);
  if (result != 0) {
    // fail() closed the reader; what failed stays said.
    const Failure failed = failure_;
    close();
    failure_ = failed;
  }
  cleanup.done = true;
  return result;
}

DWORD KitReader::prepareData(const std::function<bool()>& cancelled, KitHead& scratch) {
  failure_ = Failure();
  KitInflater& inflater = *inflater_;
  // The head was read from the file as it stood then; a file changed since
  // (rewritten in place while the wizard showed its pages) holds other data.
  if (inflater.changedSinceHash()) {
    return fail(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName_), scratch);
  }
  DWORD result = 0;
  switch (route_) {
    case KitRoute::kMemory:
      // Memory (or a thread) that cannot be had is no reason to refuse the
      // kit: checked whole and streamed, it needs neither.
      if (fill_ || startFill()) return finishFill(cancelled);
      route_ = KitRoute::kCheckedStream;
      result = checkWholeStream(cancelled, scratch);
      break;
    case KitRoute::kCheckedStream:
      result = checkWholeStream(cancelled, scratch);
      break;
    case KitRoute::kCopy:
      result = inflateToCopy(cancelled, scratch);
      break;
    default:
      break;
  }
  if (result != 0) return result;
  dataReady_ = true;
  return 0;
}

// Inflates to nowhere whatever is left of the stream, to its end: the whole
// stream is then known good. 0; the inflater's code, with failure_ set.
DWORD KitReader::drainToEnd(KitInflater& inflater, const std::function<bool()>& cancelled, KitHead& scratch) {
  constexpr size_t kPiece = 262144;
  std::unique_ptr<uint8_t[]> sink(new uint8_t[kPiece]);
  for (;;) {
    if (cancelled && cancelled()) return fail(kErrorCancelled, failure_of(FailureKind::kCancelled), scratch);
    size_t got = 0;
    const DWORD result = inflater.read(sink.get(), kPiece, got);
    if (result != 0) return fail(result, inflater_failure(inflater, result, kitName_), scratch);
    if (got < kPiece) return 0;
  }
}

struct KitReader::MemoryFill {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  // Published by the thread, under the mutex.
  uint64_t filled = 0;    // the bytes of memory_ that hold data
  size_t digested = 0;    // the spans whose digests are taken
  bool digestsFailed = false;
  bool done = false;      // the thread has ended: result says how
  DWORD result = 0;
  Failure failure;
  bool stopping = false;  // asked of the thread
  SpanHasher hasher;      // the thread's
};

KitReader::KitReader() = default;

KitReader::~KitReader() { close(); }

bool KitReader::startFill() {
  try {
    memory_.reset(new uint8_t[dataEnd_ - dataStart_ != 0 ? dataEnd_ - dataStart_ : 1]);
    fill_.reset(new MemoryFill());
    fill_->hasher.start(hashedAhead_);
    fill_->thread = std::thread([this] { fillMemory(); });
    return true;
  } catch (const std::exception&) {
    fill_.reset();
    memory_.reset();
    return false;
  }
}

// The fill's thread: the data into memory, each entry's digest as its bytes
// pass, then the rest of the stream to its end (bytes after the furthest
// entry are no file's, but a stream damaged there is a damaged kit all the
// same) and the kit file as it was when its head was read.
void KitReader::fillMemory() {
  MemoryFill& fill = *fill_;
  KitInflater& inflater = *inflater_;
  const uint64_t size = dataEnd_ - dataStart_;
  DWORD result = 0;
  Failure failure;
  auto stopped = [&fill] {
    std::lock_guard<std::mutex> lock(fill.mutex);
    return fill.stopping;
  };
  for (uint64_t filled = 0; filled != size;) {
    if (stopped()) {
      result = kErrorCancelled;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - filled, KitStream::kChunkSize));
    size_t got = 0;
    result = inflater.read(memory_.get() + filled, want, got);
    if (result != 0) failure = inflater_failure(inflater, result, kitName_);
    // The stream ended before the furthest entry did.
    if (result == 0 && got != want) result = kErrorInvalidData;
    // What came out before a failure is good as far as it goes: the files
    // it holds are written, and the run fails at the check all the same.
    if (fill.hasher.active()) fill.hasher.add(memory_.get() + filled, got);
    filled += got;
    {
      std::lock_guard<std::mutex> lock(fill.mutex);
      fill.filled = filled;
      fill.digested = fill.hasher.finished();
      fill.digestsFailed = fill.hasher.failed();
    }
    fill.changed.notify_all();
    if (result != 0) break;
  }
  if (result == 0) {
    constexpr size_t kPiece = 262144;
    std::unique_ptr<uint8_t[]> sink;
    try {
      sink.reset(new uint8_t[kPiece]);
    } catch (const std::bad_alloc&) {
      result = kErrorNotEnoughMemory;
    }
    while (result == 0) {
      if (stopped()) {
        result = kErrorCancelled;
        break;
      }
      size_t got = 0;
      result = inflater.read(sink.get(), kPiece, got);
      if (result != 0) failure = inflater_failure(inflater, result, kitName_);
      if (got < kPiece) break;
    }
  }
  if (result == 0 && inflater.changedSinceHash()) result = kErrorInvalidData;
  if (result != 0 && !failure.failed()) {
    failure = result == kErrorInvalidData ? failure_of(FailureKind::kDamagedKit, kitName_) : kit_code_failure(result);
  }
  {
    std::lock_guard<std::mutex> lock(fill.mutex);
    fill.done = true;
    fill.result = result;
    fill.failure = failure;
  }
  fill.changed.notify_all();
}

// Waits until the fill holds `bytes` and the digests of `spans` spans, or
// has ended; `cancelled` is asked every little while (it may itself wait,
// so never under the lock). None, kCancelled, or why the fill ended short.
Failure KitReader::awaitFill(const std::function<bool()>& cancelled, uint64_t bytes, size_t spans) {
  MemoryFill& fill = *fill_;
  std::unique_lock<std::mutex> lock(fill.mutex);
  for (;;) {
    if (fill.filled >= bytes && fill.digested >= spans) return Failure();
    if (fill.done) return fill.failure.failed() ? fill.failure : failure_of(FailureKind::kDamagedKit, kitName_);
    if (cancelled) {
      lock.unlock();
      const bool stop = cancelled();
      lock.lock();
      if (stop) return failure_of(FailureKind::kCancelled);
    }
    fill.changed.wait_for(lock, std::chrono::milliseconds(20),
                          [&] { return fill.done || (fill.filled >= bytes && fill.digested >= spans); });
  }
}

void KitReader::stopFill() {
  if (!fill_) return;
  {
    std::lock_guard<std::mutex> lock(fill_->mutex);
    fill_->stopping = true;
  }
  fill_->changed.notify_all();
  if (fill_->thread.joinable()) fill_->thread.join();
}

// Waits for the whole fill and its check: 0, with the data ready; or the
// code of what failed (1223 when `cancelled` said so), failure_ saying what,
// the fill stopped.
DWORD KitReader::finishFill(const std::function<bool()>& cancelled) {
  MemoryFill& fill = *fill_;
  const Failure waited = awaitFill(cancelled, ~uint64_t{0}, 0);
  if (waited.kind == FailureKind::kCancelled) {
    stopFill();
    failure_ = waited;
    return kErrorCancelled;
  }
  if (fill.thread.joinable()) fill.thread.join();
  if (fill.result != 0) {
    failure_ = fill.failure;
    return fill.result == kErrorCancelled ? kErrorCancelled : failure_code(fill.failure);
  }
  inflater_.reset();
  std::vector<uint8_t>().swap(headBytes_);
  dataReady_ = true;
  return 0;
}

DWORD KitReader::startData(const std::function<bool()>& cancelled) {
  if (dataReady_ || fill_) return 0;
  if (route_ == KitRoute::kMemory && inflater_ && !inflater_->changedSinceHash() && startFill()) return 0;
  return loadData(cancelled);
}

DWORD KitReader::checkWholeStream(const std::function<bool()>& cancelled, KitHead& scratch) {
  KitInflater& inflater = *inflater_;
  // First pass: the rest of the stream inflated to nowhere; nothing is
  // written anywhere, and the entries must end within what came out.
  if (const DWORD result = drainToEnd(inflater, cancelled, scratch)) return result;
  if (inflater.inflated() < dataEnd_) {
    return fail(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName_), scratch);
  }
  // Second pass, from the first byte: the head again (the same bytes, or
  // the file changed in between), then the stream is handed over as the
  // checksum route hands it. Its end checks once more that the file did
  // not change while it was read.
  DWORD result = inflater.rewind();
  if (result != 0) return fail(result, inflater_failure(inflater, result, kitName_), scratch);
  std::vector<uint8_t> again(headBytes_.size());
  size_t got = 0;
  result = inflater.read(again.data(), again.size(), got);
  if (result != 0) return fail(result, inflater_failure(inflater, result, kitName_), scratch);
  if (got != again.size() || again != headBytes_ || inflater.changedSinceHash()) {
    return fail(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName_), scratch);
  }
  std::vector<uint8_t>().swap(headBytes_);
  streamStart_ = dataStart_;
  startStream();
  return 0;
}

void KitReader::startStream() {
  stream_.reset(new KitStream(std::move(inflater_)));
  stream_->digestSpans(hashedAhead_);
}

DWORD KitReader::inflateToCopy(const std::function<bool()>& cancelled, KitHead& scratch) {
  KitInflater& inflater = *inflater_;
  WString tempPath;
  FileSystem::GetTempPath(tempPath);
  const std::string tempName = narrow_lib(tempPath);
  // Only the copy route reads through it; zero-filled, so that its pages are
  // mapped once here and not during the first read.
  if (!buffer_) buffer_.reset(new uint8_t[kCopyBufferSize]());
  const bool registering =
      registerCopy_ && registry_.open(false) == StateRefusal::kNone && registry_.folder() >= 0;
  DWORD result = create_locked_temp_file(tempPath, kTempPrefix, copyName_, copy_,
                                         [&](const std::string& name, const TempFileIdentity& identity) {
                                           if (!registering) return;
                                           // A copy that cannot be registered is
                                           // made all the same (see open).
                                           write_copy_registration(registry_, CopyRegistration{name, identity},
                                                                   copyEntry_, copyEntryLock_);
                                         });
  if (result != 0) {
    Failure failure = failure_of(FailureKind::kSystem, tempName);
    failure.operation = "open";
    return fail(result, failure, scratch);
  }
  const std::string copyName = narrow_lib(copyName_);

  if (const int error = write_to(copy_.get(), headBytes_.data(), headBytes_.size())) {
    return fail(errnoToCode(error), failure_from_errno(error, "write", copyName), scratch);
  }
  std::vector<uint8_t>().swap(headBytes_);

  UnpackLimits limits;
  limits.spaceDirectory = tempPath;
  limits.cancelled = cancelled;
  int writeError = 0;
  result = LZCompressor().unpackRest(inflater, copy_.get(), limits, &writeError);
  if (result == kErrorDiskFull) return fail(result, failure_of(FailureKind::kNoSpace, tempName), scratch);
  if (result != 0) {
    return fail(result,
                writeError != 0 ? failure_from_errno(writeError, "write", copyName)
                                : inflater_failure(inflater, result, kitName_),
                scratch);
  }
  // Changed while it was read: the copy may not be what was checked.
  if (inflater.changedSinceHash()) {
    return fail(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName_), scratch);
  }

  const FileStatus status = handle_status(copy_.get());
  if (status.type == FileType::kNone) {
    return fail(errnoToCode(status.error), failure_from_errno(status.error, "fstat", copyName), scratch);
  }
  // The entries end within the copy (the container may be longer).
  if (status.size > kMaxContainerSize || status.size < dataEnd_) {
    return fail(kErrorInvalidData, failure_of(FailureKind::kDamagedKit, kitName_), scratch);
  }
  if (const int error = seek_handle(copy_.get(), 0)) {
    return fail(errnoToCode(error), failure_from_errno(error, "lseek", copyName), scratch);
  }
  handleOffset_ = 0;
  inflater_.reset();
  return 0;
}

DWORD KitReader::readHead(const std::string& kitPath, KitHead& head, Failure& failure,
                          const std::function<bool()>& cancelled, KitChecksum checksum) {
  head = KitHead();
  failure = Failure();
  auto fail = [&](DWORD code, const Failure& why) {
    head = KitHead();
    failure = why;
    return code;
  };
  Sha256Digest expected{};
  const bool verify = checksum == KitChecksum::kRequired;
  if (verify) {
    const DWORD read = read_kit_checksum(kitPath, expected);
    if (read != 0) return fail(kErrorInvalidData, checksum_failure(read, kitPath));
  }
  KitInflater inflater;
  DWORD result = inflater.open(kitPath, true);
  if (result != 0) return fail(result, inflater_failure(inflater, result, kitPath));
  std::vector<uint8_t> bytes;
  uint64_t dataStart = 0;
  Failure why;
  bool pending = false;
  result = read_proven_head(inflater, verify ? &expected : nullptr, cancelled, kitPath, head, bytes, dataStart, why,
                            false, pending);
  if (result != 0) return fail(result, why);
  return 0;
}

// Whether the entries can be taken from the stream as the reads meet them:
// each entry's data right after the one before (the first at the start of
// the data), and no path twice, not even in another case (a case-insensitive
// file system would see one file). Anything else takes the temporary copy,
// which allows any order.
bool KitReader::streamable(const KitHead& head) const {
  // Names compared case-folded (ASCII), by a hash of each first and then,
  // for the few that share one, whole: no copy of a name is made (a table
  // of copies cost two allocations an entry before the run could start).
  auto fold = [](WChar unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<WChar>(unit - u'A' + u'a') : unit;
  };
  auto sameFolded = [&fold](const WString& a, const WString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
  };
  uint64_t next = 0;
  std::vector<std::pair<uint64_t, size_t>> keys;
  keys.reserve(head.entries.size());
  for (size_t i = 0; i < head.entries.size(); ++i) {
    const KitFileEntry& entry = head.entries[i];
    if (entry.offset != next) return false;
    next += entry.size;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const WChar unit : entry.name) {
      hash ^= fold(unit);
      hash *= 1099511628211ull;
    }
    keys.emplace_back(hash, i);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t start = 0; start < keys.size();) {
    size_t end = start + 1;
    while (end < keys.size() && keys[end].first == keys[start].first) ++end;
    for (size_t a = start; a < end; ++a) {
      for (size_t b = a + 1; b < end; ++b) {
        if (sameFolded(head.entries[keys[a].second].name, head.entries[keys[b].second].name)) return false;
      }
    }
    start = end;
  }
  return true;
}

Failure KitReader::read(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled,
                       Sha256Digest* digest) {
  if (route_ == KitRoute::kClosed) return failure_from_errno(EBADF, "read", std::string());
  // Whoever reads without loading first still gets a whole kit checked
  // (unless the data was started for a staged tree: its check comes later).
  if (!dataReady_ && !fill_ && loadData(cancelled) != 0) return failure_;
  // The entry among those hashed ahead, when a digest is asked for.
  auto span = hashedAhead_.end();
  if (digest != nullptr && (stream_ || fill_) && entry.size != 0) {
    const uint64_t start = entry.offset - dataStart_;
    span = std::lower_bound(hashedAhead_.begin(), hashedAhead_.end(), start,
                            [](const StreamSpan& a, uint64_t at) { return a.start < at; });
    if (span != hashedAhead_.end() && (span->start != start || span->end != start + entry.size)) {
      span = hashedAhead_.end();
    }
  }
  if (span != hashedAhead_.end()) {
    // The stream's or the fill's thread hashed the entry as it inflated it.
    const uint64_t end = span->end;
    const size_t index = static_cast<size_t>(span - hashedAhead_.begin());
    if (stream_) {
      const Failure streamed = readStream(entry, sink, cancelled);
      if (streamed.failed()) return streamed;
      return stream_->spanDigest(index, *digest) == 0 ? Failure() : failure_of(FailureKind::kNoMemory);
    }
    const Failure waited = awaitFill(cancelled, end, index + 1);
    if (waited.failed()) return waited;
    {
      std::lock_guard<std::mutex> lock(fill_->mutex);
      if (fill_->digestsFailed) return failure_of(FailureKind::kNoMemory);
      *digest = fill_->hasher.digest(index);
    }
    return readMemory(entry, sink, cancelled);
  }
  if (digest != nullptr) {
    Sha256 hash;
    const Failure passed = read(
        entry,
        [&](const uint8_t* data, size_t size) {
          if (hash.update(data, size) != 0) return failure_of(FailureKind::kNoMemory);
          return sink(data, size);
        },
        cancelled);
    if (!passed.failed() && hash.finish(*digest) != 0) return failure_of(FailureKind::kNoMemory);
    return passed;
  }
  if (stream_) return readStream(entry, sink, cancelled);
  if (memory_) return readMemory(entry, sink, cancelled);
  if (!copy_.valid()) return failure_from_errno(EBADF, "read", std::string());
  return readCopy(entry, sink, cancelled);
}

Failure KitReader::readMemory(const KitFileEntry& entry, const KitSink& sink,
                              const std::function<bool()>& cancelled) {
  // open checked every entry against the data inflated.
  const uint64_t at = entry.offset - dataStart_;
  if (at + entry.size > dataEnd_ - dataStart_) return failure_of(FailureKind::kDamagedKit);
  if (!dataReady_ && fill_) {
    const Failure waited = awaitFill(cancelled, at + entry.size, 0);
    if (waited.failed()) return waited;
  }
  uint64_t done = 0;
  while (done != entry.size) {
    if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(entry.size - done, kCopyBufferSize));
    const Failure written = sink(memory_.get() + at + done, piece);
    if (written.failed()) return written;
    done += piece;
  }
  return Failure();
}

Failure KitReader::readCopy(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled) {
  // Entries are mostly read in table order, each one's data right after the
  // last one's: the handle already stands there, and a seek per file would
  // be a system call for nothing. Unknown until this read succeeds.
  const uint64_t standing = handleOffset_;
  handleOffset_ = kUnknownOffset;
  if (standing != entry.offset) {
    if (const int error = seek_handle(copy_.get(), entry.offset)) return failure_from_errno(error, "lseek", std::string());
  }
  uint64_t remaining = entry.size;
  while (remaining != 0) {
    // A large entry must not keep a cancelled run (or a termination signal)
    // waiting: asked once per chunk.
    if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
    // Never more than the entry needs: a small entry does not pull in 1 MiB.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBufferSize));
    const long got = read_next(copy_.get(), buffer_.get(), want);
    if (got < 0) return failure_from_errno(static_cast<int>(-got), "read", std::string());
    // The file ended before the entry did: damaged, and no endless loop.
    if (got == 0) return failure_of(FailureKind::kDamagedKit);
    const Failure written = sink(buffer_.get(), static_cast<size_t>(got));
    if (written.failed()) return written;
    remaining -= static_cast<uint64_t>(got);
  }
  handleOffset_ = static_cast<uint64_t>(entry.offset) + entry.size;
  return Failure();
}

Failure KitReader::readStream(const KitFileEntry& entry, const KitSink& sink,
                              const std::function<bool()>& cancelled) {
  const uint64_t at = entry.offset - streamStart_;
  // Taken in table order, which open checked: never behind.
  if (at < stream_->position()) return failure_of(FailureKind::kDamagedKit);
  DWORD result = stream_->skip(at - stream_->position(), cancelled);
  if (result != 0) return kit_code_failure(result);
  uint64_t remaining = entry.size;
  while (remaining != 0) {
    if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
    const uint8_t* data = nullptr;
    size_t size = 0;
    result = stream_->take(static_cast<size_t>(std::min<uint64_t>(remaining, KitStream::kChunkSize)), data, size);
    if (result != 0) return kit_code_failure(result);
    // The stream ended before the entry did.
    if (size == 0) return failure_of(FailureKind::kDamagedKit);
    const Failure written = sink(data, size);
    if (written.failed()) return written;
    remaining -= size;
  }
  return Failure();
}

Failure KitReader::finish(const std::function<bool()>& cancelled) {
  if (proofPending_ && prove(cancelled) != 0) return failure_;
  if (fill_ && !dataReady_) return finishFill(cancelled) == 0 ? Failure() : failure_;
  if (!stream_) return Failure();
  for (;;) {
    if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
    const uint8_t* data = nullptr;
    size_t size = 0;
    const DWORD result = stream_->take(KitStream::kChunkSize, data, size);
    if (result != 0) return kit_code_failure(result);
    if (size == 0) return Failure();
  }
}

void KitReader::close() {
  proofPending_ = false;
  stream_.reset();
  // The fill's thread writes into memory_ with inflater_: it ends first.
  stopFill();
  fill_.reset();
  inflater_.reset();
  memory_.reset();
  std::vector<uint8_t>().swap(headBytes_);
  route_ = KitRoute::kClosed;
  dataReady_ = false;
  handleOffset_ = kUnknownOffset;
  // The name goes while the lock is still held, so no sweep can meet it
  // unlocked in between, and only while it is still the copy's; then the
  // registration, unless the copy stays (a later start tries again).
  if (!copyName_.empty()) {
    const std::string name = narrow_lib(copyName_);
    const FileStatus mine = handle_status(copy_.get());
    const FileStatus named = file_status(name);
    int error = 0;
    if (named.type == FileType::kRegular && mine.type == FileType::kRegular && named.device == mine.device &&
        named.inode == mine.inode) {
      error = remove_file(name);
    }
    if (error != 0 && error != ENOENT) {
      copyEntry_.clear();
      copyEntryLock_.reset();
    }
    copyName_.clear();
  }
  remove_copy_registration(registry_, copyEntry_, copyEntryLock_);
  copy_.reset();
}

size_t KitReader::removeStaleCopies(const StateDirectory& state) { return remove_dead_copies(state); }

}  // namespace config
