// The compressor policy of the kit reader: inflates a distribution kit (one raw
// deflate stream, RFC 1951, 32 KiB window) into a file. It knows nothing of the
// container inside; see kit_container.h. Stateless; any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/wide_string.h"

// What an inflation may use up, and when it must stop early.
struct UnpackLimits {
  // The margin that stays free on the file system of `spaceDirectory` after
  // every write, beyond as much again as the packed kit: the run still needs
  // room there, for the worker's backups as the start check (three times the
  // kit) counts on. A kit that would leave less is refused, before the
  // directory is full, with kErrorDiskFull.
  static constexpr uint64_t kDefaultReserve = 64u << 10;

  // Where the output goes, for the space check; empty: no check.
  WString spaceDirectory;
  uint64_t reserve = kDefaultReserve;
  // Asked between chunks of output; true ends the inflation with
  // kErrorCancelled (a termination signal, say).
  std::function<bool()> cancelled;
};

// Inflates a kit front to back on demand, with bounded memory: the packed
// file is read in pieces of kInputChunk through one handle (never mapped, so
// no page of it stays resident), and only zlib's state and one piece are
// held. One thread at a time; the reads touch no last-error state, so that
// thread may be another than the one that opened it.
class KitInflater {
 public:
  static constexpr size_t kInputChunk = 131072;

  KitInflater();
  ~KitInflater();
  KitInflater(const KitInflater&) = delete;
  KitInflater& operator=(const KitInflater&) = delete;

  // Opens the packed kit: a regular file, opened without ever waiting (a
  // FIFO or device is refused at once). 0; 13 (kErrorInvalidData) for no
  // regular file, an empty one or one larger than the container limit; the
  // errno translation of a failing open otherwise.
  DWORD open(const WString& packed);
  // The same on the packed kit's bytes, as the system takes them;
  // `unnoticed`: its access time is left alone where the system allows it
  // (open_regular_file_unnoticed), for a look that changes nothing.
  DWORD open(const std::string& packed, bool unnoticed = false);
  uint64_t packedSize() const { return packedSize_; }

  // Hashes every byte of the packed kit, from its first to its last, on a
  // thread of its own: the reads name their offsets and leave the handle's
  // position alone, so that this thread may meanwhile inflate (the head)
  // through the same handle. The checksum is proven on the very file that
  // is inflated, not on whatever its name leads to later. The file's status
  // is taken first, before either thread reads a byte (see
  // changedSinceHash). Where no thread can be started, finishHashWhole
  // hashes on its caller's thread instead.
  void startHashWhole();
  // Waits for the hash that startHashWhole began, asking `cancelled` between
  // waits: 0 and the digest; 1223 (kErrorCancelled) when `cancelled` said so
  // (the thread is stopped and waited for); the errno translation of a
  // failing read (error() and errorCall() say which), or the code of a
  // failing hash step (error() 0). 87 when no hash was begun.
  DWORD finishHashWhole(Sha256Digest& digest, const std::function<bool()>& cancelled = nullptr);

  // Whether the kit's file may have changed since startHashWhole: its
  // device, inode, size, modification time or change time (to the
  // nanosecond) differ from the status taken before the hash read its first
  // byte, or its status cannot be read. Its bytes are then not shown to be
  // the ones the checksum proved: a rewrite in place that puts the
  // modification time back still moves the change time, and so does any
  // chmod or chown, which counts as well. False when it was never hashed.
  // Any thread.
  bool changedSinceHash() const;

  // Takes the file's status now, as startHashWhole does before any read:
  // from here on changedSinceHash tells whether the file changed. For a kit
  // read twice without a checksum (a check of the whole stream, then the
  // install), so that the second pass is known to read what the first
  // checked. Any thread.
  void watchForChanges();

  // Starts the inflation over from the first byte of the packed file, with
  // the same handle: what was inflated is forgotten, a failure too. The
  // status taken by startHashWhole or watchForChanges stays. 0, or the errno
  // translation of the failing seek.
  DWORD rewind();

  // Inflates up to `size` more bytes into `out`; `got` is short of `size`
  // only at the end of the stream. 0; 13 when zlib rejects the stream, when
  // it stops before its end (truncated) or inflates to more than the
  // container limit; the errno translation of a failing read. A failure
  // stays: every later call returns it.
  DWORD read(uint8_t* out, size_t size, size_t& got);

  uint64_t inflated() const;  // bytes produced so far
  bool ended() const { return ended_; }

  // The errno of the system call that made the last failure (0 when none
  // was to blame: a damaged stream, a file that is no kit), and the call.
  int error() const { return error_; }
  const char* errorCall() const { return errorCall_; }

 private:
  DWORD fill();

  struct State;
  std::unique_ptr<State> state_;
  UniqueHandle in_;
  // The hash startHashWhole began; its thread reads through in_, and is
  // stopped and waited for before in_ closes (declared after it, destroyed
  // before it).
  struct WholeHash;
  std::unique_ptr<WholeHash> wholeHash_;
  uint64_t packedSize_ = 0;
  bool hashed_ = false;
  FileStatus hashedStatus_;
  bool eof_ = false;
  bool ended_ = false;
  DWORD failed_ = 0;
  int error_ = 0;
  const char* errorCall_ = "";
};

// Where a span of an inflated stream begins and ends (from the stream's
// start).
struct StreamSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The SHA-256 of spans of an inflated stream, taken by the thread that
// produces the bytes as they pass (the stream's, the memory fill's), so that
// whoever writes them out does not hash them as well. The spans lie in
// order and apart, each non-empty. One thread feeds it; whoever reads a
// digest learns from that thread, under its own lock, how many are done.
class SpanHasher {
 public:
  void start(std::vector<StreamSpan> spans);
  bool active() const { return !spans_.empty(); }
  // The next `size` bytes of the stream.
  void add(const uint8_t* data, size_t size);
  // How many spans are hashed whole (their digests no longer change).
  size_t finished() const { return hashing_; }
  // Whether a step of the hash failed (for want of memory): no digest is
  // good from there on.
  bool failed() const { return failed_; }
  const Sha256Digest& digest(size_t index) const { return digests_[index]; }

 private:
  std::vector<StreamSpan> spans_;
  std::vector<Sha256Digest> digests_;
  Sha256 hash_;
  uint64_t position_ = 0;
  size_t hashing_ = 0;
  bool failed_ = false;
};

// The inflation of a kit on a thread of its own into a bounded queue of
// chunks, taken by one consumer in order: the streaming install writes files
// straight from the chunks while the next ones are inflated. At most kSlots
// chunks of kChunkSize exist. The producer stops at the end of the stream,
// at a failure (handed to the consumer once it has taken every good byte
// before it) or when stop() is called, which also ends a wait at once.
class KitStream {
 public:
  static constexpr size_t kChunkSize = 131072;
  static constexpr size_t kSlots = 8;
  // A producer that found every chunk full is woken when this many are free.
  static constexpr size_t kRefill = kSlots / 2;

  // Takes over `inflater` as it stands (bytes already inflated are not seen
  // again). The thread starts with the first take. At the end of the stream
  // a kit changed since its hash (changedSinceHash) counts as damaged.
  explicit KitStream(std::unique_ptr<KitInflater> inflater);
  ~KitStream();
  KitStream(const KitStream&) = delete;
  KitStream& operator=(const KitStream&) = delete;

  // The next inflated bytes, at most `want`: `data` and `size` (size 0 only
  // at the end of the stream). The bytes stay valid until the next call of
  // take, skip or stop. 0; the inflater's code (13 for a damaged stream);
  // 8 when no thread could be started; 1223 after stop().
  DWORD take(size_t want, const uint8_t*& data, size_t& size);

  // Consumes and drops `count` bytes. 13 when the stream ends first.
  DWORD skip(uint64_t count, const std::function<bool()>& cancelled);

  // Position of the consumer in the inflated stream (counted from where
  // the inflater stood when it was handed over).
  uint64_t position() const { return position_; }

  // Ends the producer promptly and waits for it. Safe to call more than once.
  void stop();

  // Has the producer take the SHA-256 of each of `spans` (counted as
  // position() counts; SpanHasher) as it inflates it, off the consumer's
  // thread. Before the first take.
  void digestSpans(std::vector<StreamSpan> spans);
  // The digest of span `index` once the consumer has taken its last byte
  // (the producer hashed it before it handed the chunk over): 0; 8 when the
  // hash could not be had; 87 for a span not asked for or not yet taken.
  DWORD spanDigest(size_t index, Sha256Digest& digest);

 private:
  void produce();
  DWORD start();
  // Up to `want` bytes of the chunk in hand (the consumer's alone).
  DWORD serve(size_t want, const uint8_t*& data, size_t& size);

  std::unique_ptr<KitInflater> inflater_;
  std::unique_ptr<uint8_t[]> slots_[kSlots];
  size_t sizes_[kSlots] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;    // chunks the producer has published
  size_t taken_ = 0;     // chunks the consumer has released (it writes it under the mutex)
  // The consumer's own: the size of the chunk taken_ % kSlots while it
  // holds one (0: none), and how far into it it has taken.
  size_t held_ = 0;
  size_t offset_ = 0;
  bool ended_ = false;   // the producer published its last chunk
  bool producerWaiting_ = false;  // for kRefill free chunks
  DWORD failure_ = 0;    // why the producer stopped early
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  uint64_t position_ = 0;
  std::thread thread_;
  // The spans' digests: fed by the producer alone, each finished before the
  // chunk that ends its span is published; digested_ counts them (stored
  // with release after they are written, read without the mutex).
  SpanHasher hasher_;
  std::atomic<size_t> digested_{0};
  std::atomic<bool> digestsFailed_{false};
};

class LZCompressor {
 public:
  // Output leaves the inflater in chunks of this size.
  static constexpr uint32_t kBufferSize = 32768;

  // Inflates the raw deflate file `packed` into the file `unpacked` (created,
  // or overwritten and cut to the inflated length), without limits. Returns
  // what the handle form returns.
  DWORD unpack(const WString& packed, const WString& unpacked);

  // Inflates the raw deflate file `packed` into the open file `unpacked`,
  // from its current position on, and cuts the file there at the end. The
  // input must be a regular file: it is opened without ever waiting (a FIFO
  // or device there is refused at once) and read in pieces (KitInflater). Returns 0;
  // 2 (or the errno translation) when it cannot be opened; the code of a
  // failing write; 112 (kErrorDiskFull) when the output would leave less than
  // `limits.reserve` and the packed kit's size free (also when a write fails
  // for want of space);
  // 1223 (kErrorCancelled) when `limits.cancelled` said so; or 13
  // (kErrorInvalidData) when the kit is no regular file or is empty, when
  // zlib rejects the stream, when the stream stops before its
  // end (truncated), or when it inflates to more than 4 294 967 295 bytes
  // (the container limit). The output may hold a part of the stream after a
  // failure; the caller removes it.
  DWORD unpack(const WString& packed, HANDLE unpacked, const UnpackLimits& limits);

  // The rest of the handle form: inflates what is left of `in` into the open
  // file `unpacked` (from its current position on), within `limits` (the
  // packed kit's size is added to limits.reserve here). Cuts the file at the
  // end; the same codes. `writeError` (when given) receives the errno of a
  // failing write or cut of `unpacked`, else 0; a failing read of the kit is
  // in.error().
  DWORD unpackRest(KitInflater& in, HANDLE unpacked, const UnpackLimits& limits, int* writeError = nullptr);

  // This system never packs: does nothing and returns 1. Not in the program:
  // defined in the test-support library (tests/support/lz_compressor_extras.cpp),
  // which only the tests link, so a call from the program fails at link time.
  DWORD pack(const WString& source, const WString& destination);
};
