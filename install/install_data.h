// The opened distribution kit: config::InstallData<LZCompressor,
// FileSystem>. open reads the kit's descriptions and entry table from the
// head of its stream, then takes one of two routes:
//   - streaming: the kit's checksum file matched (the whole packed file is
//     hashed before anything else), the entries' data lies in table order
//     without gaps and no path is listed twice. Nothing is written to the
//     temporary directory; the rest of the stream is inflated by a thread of
//     its own (KitStream) while the worker's copies take the entries in
//     table order, passing over those it does not copy, and finish() drains
//     what is left, so a stream damaged half-way fails the run.
//   - the temporary copy: every other kit is inflated whole into a temporary
//     file under the temporary directory (prefix "edf"), after its room there
//     is checked against the furthest entry's end, and the file stays open;
//     any order of data is allowed and the whole stream is checked before
//     open returns.
// copy writes one entry's bytes to a path with the entry's time.
// removeStaleCopies removes what killed runs left in the temporary directory.
//
// Threads: open runs on the main thread before the worker exists; afterwards
// only the worker calls copy and finish (and uses kitHandle, buffer and the
// stream), and the main thread only reads `descriptions`. close() ends the
// stream's thread; it is called once the worker has finished.
//
// Memory: bounded whatever the kit's size: the packed file is read in
// pieces, never mapped; the stream holds at most KitStream::kSlots chunks;
// the copy route's 1 MiB buffer exists only on that route.
//
// Ownership: the object owns the temporary file, its handle, the stream and
// its thread, and the copy buffer. close() (and the destructor) ends the
// stream, closes the handle and deletes the temporary file, so no run leaves
// a copy of the kit behind.
//
// Damaged kits: open refuses with 13 (kErrorInvalidData) every head that is
// incomplete or inconsistent (see open), and on the copy route every damaged
// container and corrupt or truncated deflate stream, and a kit whose bytes do
// not match the checksum file beside it (kit_checksum.h). On the streaming
// route the damage behind the head shows as 13 from copy or finish. Deflate
// has no checksum of its own, so without that file a flipped bit may well
// inflate to a valid container with wrong bytes in one of its files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "install/failure.h"
#include "install/kit_checksum.h"
#include "install/kit_container.h"
#include "install/lz_compressor.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/text_utils.h"
#include "platform/wide_string.h"

namespace config {

// What open does with the kit's checksum file ("<kit>.sha256").
enum class KitChecksum {
  kIfPresent,  // verify the kit against it when there is one
  kRequired,   // verify, and take a kit without one for damaged
  kIgnore,     // never look (kitpack verify reports on the file itself)
};

// Reads the head of the container (descriptions and entry table) straight
// from the inflater, before the container's size is known: bounded by the
// container limit, and memory grows only with bytes that really came out of
// the stream, so a record size near 4 GiB in a tiny kit reserves nothing.
// The bytes read stay in `head` (the copy route writes them out again).
// Failures are thrown as the error code, as open expects.
class StreamKitReader {
 public:
  // A record's body: valid until the next read.
  struct Body {
    const uint8_t* bytes;
    size_t count;
    const uint8_t* data() const { return bytes; }
    size_t size() const { return count; }
  };

  StreamKitReader(KitInflater& inflater, std::vector<uint8_t>& head) : inflater_(inflater), head_(head) {}

  uint64_t position() const { return head_.size(); }
  uint64_t remaining() const { return kMaxContainerSize - position(); }

  void read(void* destination, uint64_t count) {
    const size_t at = take(count);
    std::copy(head_.begin() + static_cast<std::ptrdiff_t>(at), head_.end(), static_cast<uint8_t*>(destination));
  }

  uint32_t readU32() {
    uint8_t bytes[kFieldSize];
    read(bytes, sizeof bytes);
    return load_le32(bytes);
  }

  WString readString() {
    const uint32_t count = readU32();
    if (count > kMaxKitTextUnits) throw kErrorInvalidData;
    const size_t at = take(static_cast<uint64_t>(count) * 2);
    return decode_utf16le(head_.data() + at, count);
  }

  // Nothing to check a count against before the stream ends: each record is
  // checked as it comes.
  uint32_t readCount(uint32_t minRecordSize) {
    const uint32_t count = readU32();
    if (count > remaining() / minRecordSize) throw kErrorInvalidData;
    return count;
  }

  Body readRecord(uint32_t minRecordSize) {
    const uint32_t size = readU32();
    if (size < minRecordSize) throw kErrorInvalidData;
    const uint64_t bodySize = static_cast<uint64_t>(size) - kFieldSize;
    const size_t at = take(bodySize);
    return Body{head_.data() + at, static_cast<size_t>(bodySize)};
  }

 private:
  // Appends the next `count` bytes of the stream to the head, in pieces;
  // returns where they start.
  size_t take(uint64_t count) {
    if (count > remaining()) throw kErrorInvalidData;
    constexpr size_t kPiece = 65536;
    const size_t at = head_.size();
    uint64_t left = count;
    while (left != 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      const size_t before = head_.size();
      head_.resize(before + piece);
      size_t got = 0;
      const DWORD result = inflater_.read(head_.data() + before, piece, got);
      if (result != 0) throw result;
      // The stream ended inside the head: a damaged kit.
      if (got != piece) throw kErrorInvalidData;
      left -= piece;
    }
    return at;
  }

  KitInflater& inflater_;
  std::vector<uint8_t>& head_;
};

template <class Compressor, class FS>
class InstallData {
 public:
  using KitDescription = config::KitDescription;
  using KitFileEntry = config::KitFileEntry;

  static constexpr DWORD kCopyBufferSize = 0x100000;
  static constexpr uint64_t kMaxContainerSize = config::kMaxContainerSize;

  InstallData() : kitHandle(kInvalidHandle), bufferSize(kCopyBufferSize) {}
  ~InstallData() { close(); }
  InstallData(const InstallData&) = delete;
  InstallData& operator=(const InstallData&) = delete;

  // The prefix of the temporary copy's name in the temporary directory.
  static constexpr const char16_t* kTempPrefix = u"edf";

  // Reads the head of the kit at `kitPath` and takes its route (see above).
  // 0 on success: the vectors are filled, and either streaming() is true or
  // kitHandle is open on the temporary copy and tempFileName names it.
  // Otherwise the code of the failing step: 1013 when no temporary file can
  // be made; 112 when the temporary directory has less free than the
  // furthest entry's end, the packed kit's size and a margin (tempSpaceNeeded
  // says how much, and nothing was made there), or when a container longer
  // than its furthest entry would leave less (tempSpaceNeeded 0); 1223 when
  // `cancelled` said so between two pieces of the hash or two chunks of the
  // inflation; a read error's; or 13 for a kit that is no regular file or a
  // damaged container: a read past its end, a record size below 4 or too
  // small for its fields, a string running past its record or longer than
  // kMaxKitTextUnits, a count that the remaining bytes cannot hold, an entry
  // whose bytes run past the end of the container (copy route; streamed, the
  // run finds it), an unsafe entry name (is_safe_entry_name), or a container
  // larger than 4 294 967 295 bytes. 13 as well, before anything is inflated
  // or made, for a checksum file (unless `checksum` is kIgnore) that
  // read_kit_checksum cannot read or finds malformed, that is missing when
  // `checksum` is kRequired, or whose digest differs from the SHA-256 of the
  // packed file (a failing hash step returns its own code). After a failure
  // the vectors are empty, there is no stream, the handle is invalid and the
  // temporary file is gone; std::bad_alloc leaves it the same way before it
  // is let through.
  //
  // The temporary file is created exclusively and held under an advisory
  // lock from its creation until close(), so that removeStaleCopies() of
  // another run never takes it; it is written and read through the one
  // handle, never opened again by name.
  // Main thread; called once per run (a second call starts over).
  DWORD open(const WString& kitPath, const std::function<bool()>& cancelled = nullptr,
             KitChecksum checksum = KitChecksum::kIfPresent) {
    close();
    descriptions.clear();
    entries.clear();
    tempSpaceNeeded = 0;
    try {
      Sha256Digest expected{};
      bool verify = false;
      if (checksum != KitChecksum::kIgnore) {
        const DWORD read = read_kit_checksum(kitPath, expected);
        if (read == 0) {
          verify = true;
        } else if (read != kErrorFileNotFound || checksum == KitChecksum::kRequired) {
          throw kErrorInvalidData;
        }
      }
      std::unique_ptr<KitInflater> inflater(new KitInflater);
      DWORD result = inflater->open(kitPath);
      if (result != 0) throw result;
      if (verify) {
        // The whole packed file first, before a byte of it is believed: one
        // sequential read, and what is inflated afterwards comes through the
        // same handle.
        Sha256 hash;
        if (hash.status() != 0) throw hash.status();
        result = inflater->hashWhole(hash, cancelled);
        if (result != 0) throw result;
        Sha256Digest actual{};
        result = hash.finish(actual);
        if (result != 0) throw result;
        if (actual != expected) throw kErrorInvalidData;
      }

      // The head alone: the descriptions and the entry table, which the
      // wizard shows before anything else is inflated.
      std::vector<uint8_t> head;
      StreamKitReader reader(*inflater, head);
      readHead(reader);
      const uint64_t dataStart = reader.position();
      uint64_t end = dataStart;
      for (const KitFileEntry& entry : entries) {
        end = std::max(end, dataStart + entry.offset + entry.size);
      }
      if (end > kMaxContainerSize) throw kErrorInvalidData;

      if (verify && streamable()) {
        // The checksum has proven the kit whole: the worker takes the files
        // straight from the stream, and nothing goes to the temporary
        // directory.
        for (KitFileEntry& entry : entries) entry.offset += static_cast<DWORD>(dataStart);
        streamStart_ = dataStart;
        stream_.reset(new KitStream(std::move(inflater)));
        return 0;
      }

      WString tempPath;
      result = FS::GetTempPath(tempPath);
      if (result != 0) throw result;
      // The container ends no sooner than its furthest entry: known now, so
      // a kit that cannot fit is refused before the rest is inflated, with
      // the margin that the inflation itself keeps free.
      uint64_t free = 0;
      const uint64_t needed = end + inflater->packedSize() + UnpackLimits::kDefaultReserve;
      if (available_space(tempPath, free) && free < needed) {
        tempSpaceNeeded = needed;
        throw kErrorDiskFull;
      }
      // Only the copy route reads through it; zero-filled, so that its pages
      // are mapped once here and not during the first copy.
      if (!buffer) buffer.reset(new uint8_t[kCopyBufferSize]());
      UniqueHandle handle;
      WString name;
      result = create_locked_temp_file(tempPath, kTempPrefix, name, handle);
      if (result != 0) throw result;
      tempFileName = name;
      kitHandle = handle.release();

      DWORD written = 0;
      result = FS::WriteFile(kitHandle, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
      if (result != 0) throw result;
      std::vector<uint8_t>().swap(head);

      UnpackLimits limits;
      limits.spaceDirectory = tempPath;
      limits.cancelled = cancelled;
      result = compressor.unpackRest(*inflater, kitHandle, limits);
      if (result != 0) throw result;
      // Changed while it was read: the copy may not be what was checked.
      if (inflater->changedSinceHash()) throw kErrorInvalidData;

      const uint64_t size = containerSize();
      const uint64_t dataSize = size - dataStart;
      for (KitFileEntry& entry : entries) {
        if (static_cast<uint64_t>(entry.offset) + entry.size > dataSize) throw kErrorInvalidData;
        // No wrap: offset + dataStart <= size <= 0xFFFFFFFF.
        entry.offset += static_cast<DWORD>(dataStart);
      }
      return 0;
    } catch (DWORD code) {
      failOpen();
      return code != 0 ? code : kErrorInvalidData;
    } catch (...) {
      // std::bad_alloc: the container asked for more memory than there is.
      failOpen();
      throw;
    }
  }

  // Whether open took the streaming route: no temporary copy; the worker's
  // copies take the entries from the stream, in table order.
  bool streaming() const { return stream_ != nullptr; }

  // On the streaming route, after the last copy: inflates what is left of
  // the stream, so that a kit whose stream is damaged after the last file
  // (or cut before the end of an entry not copied) fails the run as any
  // other damage would. 0 (at once on the copy route, where open saw the
  // whole stream); 13 for a damaged or short stream; 1223 when cancelled.
  // Worker thread.
  DWORD finish(const std::function<bool()>& cancelled = nullptr) {
    if (!stream_) return 0;
    for (;;) {
      if (cancelled && cancelled()) return kErrorCancelled;
      const uint8_t* data = nullptr;
      size_t size = 0;
      const DWORD result = stream_->take(KitStream::kChunkSize, data, size);
      if (result != 0) return result;
      if (size == 0) return 0;
    }
  }

  // Removes the temporary copies of the kit that runs which ended without
  // clean-up (killed, or the machine went down) left in the temporary
  // directory; the copies of live runs are locked and stay
  // (remove_stale_temp_files). Returns how many went. Any thread.
  static size_t removeStaleCopies() {
    WString tempPath;
    if (FS::GetTempPath(tempPath) != 0) return 0;
    return remove_stale_temp_files(tempPath, kTempPrefix);
  }

  // What a copy needs beyond the entry and its destination.
  struct CopyOptions {
    // The temporary name to write under (see ReplaceAttributes); empty: a
    // fresh one beside `dest`.
    std::string temporaryName;
    // Called with the finished file's status just before it takes the final
    // name; a code other than 0 stops the copy with that code.
    std::function<DWORD(const FileStatus&)> beforeRename;
    // Asked between chunks of the copy; true ends it with 1223.
    std::function<bool()> cancelled;
    // Told after each chunk written, with the entry's bytes written so far:
    // progress moves within a large entry, not only between entries.
    std::function<void(uint64_t)> written;
    // `dest` already in the locale's encoding (narrow_lib), when the caller
    // has it: one conversion less per file.
    std::string narrowDestination;
    // An open directory that holds the file: `name` is its name there (one
    // level), and the temporary name is one in it too; nothing is reached
    // through a path. -1: `dest` is a path.
    int directoryFd = -1;
    std::string name;
    // Nothing stood at `dest` when it was decided: a file that appeared
    // there since is not replaced (the copy fails with EEXIST's code) unless
    // replaceAnyway, asked with its status, says it may be.
    bool targetMissing = false;
    std::function<bool(const FileStatus&)> replaceAnyway;
    // What failed, when the copy does (its code is failure_code of it): the
    // path is `name` (or the destination), the errno the failing call's.
    Failure* failure = nullptr;
  };

  // Writes the bytes of entry `index` under a new temporary name beside
  // `dest` (created exclusively, never through a link), gives it the entry's
  // time in whole seconds and renames it over `dest`. Whoever looks sees the
  // old file or the whole new one; a link standing at `dest` is replaced, not
  // followed (unless targetMissing: see CopyOptions). Nothing is flushed: the
  // caller makes the finished tree durable.
  // 0; 87 for an index out of range; 6 without an open kit; the code of a
  // failing create, seek, read, write or rename (the errno table); 13 when the
  // temporary file ends before the entry does; 1223 when cancelled; the code
  // of beforeRename. On failure the temporary file is gone and `dest` is as
  // it was. Worker thread, after a successful open.
  DWORD copy(unsigned long index, const WString& dest, const CopyOptions& options = CopyOptions()) {
    Failure local;
    Failure& failure = options.failure != nullptr ? *options.failure : local;
    failure = Failure();
    if (index >= entries.size()) return kErrorInvalidParameter;
    if (kitHandle == kInvalidHandle && !stream_) return kErrorInvalidHandle;
    const KitFileEntry& entry = entries[index];
    const std::string target = options.directoryFd >= 0            ? options.name
                               : options.narrowDestination.empty() ? narrow_lib(dest)
                                                                   : options.narrowDestination;
    if (target.empty()) {
      failure = failure_from_errno(ENOENT, "open", target);
      return failure_code(failure);
    }

    ReplaceAttributes attributes;
    attributes.directoryFd = options.directoryFd;
    attributes.temporaryName = options.temporaryName;
    attributes.flush = false;
    // Installed templates are the user's and the group's, as every file the
    // installer has always written.
    attributes.createMode = 0660;
    attributes.keepTimes = true;
    const long seconds = FileTimeToEpoch(entry.lastWriteTime);
    attributes.accessed = {seconds, 0};
    attributes.modified = {seconds, 0};
    attributes.noReplace = options.targetMissing;
    attributes.replaceAnyway = options.replaceAnyway;
    DWORD refusal = 0;
    if (options.beforeRename) {
      attributes.beforeRename = [&](const FileStatus& status) {
        refusal = options.beforeRename(status);
        return refusal == 0;
      };
    }
    Failure copied;
    const ReplaceResult result = replace_file_with(
        target,
        [&](int fd) {
          copied = copyBytes(entry, fd, options);
          return !copied.failed();
        },
        attributes);
    if (result.ok()) return 0;
    if (refusal != 0) return refusal;
    if (result.step == ReplaceStep::kWrite && copied.failed()) {
      failure = copied;
      failure.path = target;
    } else {
      static const char* const kStepCalls[] = {"", "open", "fchmod", "write", "fsync", "close", "rename"};
      failure = failure_from_errno(result.error, kStepCalls[static_cast<int>(result.step)], target);
    }
    return failure_code(failure);
  }

  // Closes the handle and deletes the temporary file. The descriptions stay
  // readable (the controller needs them after the worker has finished); copy
  // fails with 6 afterwards. Safe to call more than once.
  void close() {
    stream_.reset();
    handleOffset_ = kUnknownOffset;
    // The name goes while the lock is still held, so no sweep can meet it
    // unlocked in between.
    if (!tempFileName.empty()) {
      FS::DeleteFile(tempFileName);
      tempFileName.clear();
    }
    if (kitHandle != kInvalidHandle) {
      FS::CloseHandle(kitHandle);
      kitHandle = kInvalidHandle;
    }
  }

  std::vector<KitDescription> descriptions;
  std::vector<KitFileEntry> entries;
  WString tempFileName;
  HANDLE kitHandle;
  Compressor compressor;
  DWORD bufferSize;
  std::unique_ptr<uint8_t[]> buffer;
  // When open refused for want of room in the temporary directory with the
  // container's size known: the bytes it needs there (container, packed kit
  // and margin); 0 otherwise.
  uint64_t tempSpaceNeeded = 0;

 private:
  uint64_t containerSize() {
    long high = 0;
    const DWORD low = FS::SetFilePointer(kitHandle, 0, &high, kFileEnd);
    if (low == 0xFFFFFFFFu && FS::GetLastError() != 0) throw FS::GetLastError();
    const uint64_t size = (static_cast<uint64_t>(static_cast<unsigned long>(high)) << 32) | low;
    if (high < 0 || size > kMaxContainerSize) throw kErrorInvalidData;
    if (FS::SetFilePointer(kitHandle, 0, nullptr, kFileBegin) != 0) {
      throw FS::GetLastError() != 0 ? FS::GetLastError() : kErrorInvalidData;
    }
    return size;
  }

  template <class Reader>
  void readHead(Reader& reader) {
    const uint32_t headerKind = reader.readU32();
    if (headerKind == 0) {
      KitDescription description;
      description.language = u"en";
      description.productName = reader.readString();
      description.vendorName = reader.readString();
      description.descriptionFile = reader.readString();
      descriptions.push_back(std::move(description));
    } else {
      const uint32_t count = reader.readCount(kMinDescriptionRecordSize);
      for (uint32_t i = 0; i < count; ++i) {
        const auto body = reader.readRecord(kMinDescriptionRecordSize);
        KitDescription description;
        if (!parse_description_record(body.data(), body.size(), description)) throw kErrorInvalidData;
        descriptions.push_back(std::move(description));
      }
    }

    const uint32_t count = reader.readCount(kMinEntryRecordSize);
    for (uint32_t i = 0; i < count; ++i) {
      const auto body = reader.readRecord(kMinEntryRecordSize);
      KitFileEntry entry;
      if (!parse_entry_record(body.data(), body.size(), entry)) throw kErrorInvalidData;
      if (!is_safe_entry_name(entry.name)) throw kErrorInvalidData;
      entries.push_back(std::move(entry));
    }
  }

  // Whether the entries can be taken from the stream as the worker meets
  // them: each entry's data right after the one before (the first at the
  // start of the data), and no path twice, not even in another case or with
  // the other separator (a case-insensitive file system would see one file).
  // Anything else takes the temporary copy, which allows any order.
  bool streamable() const {
    uint64_t next = 0;
    std::unordered_set<WString> seen;
    for (const KitFileEntry& entry : entries) {
      if (entry.offset != next) return false;
      next += entry.size;
      WString key = entry.name;
      for (WChar& unit : key) {
        if (unit == u'\\') unit = u'/';
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<WChar>(unit - u'A' + u'a');
      }
      if (!seen.insert(std::move(key)).second) return false;
    }
    return true;
  }

  void failOpen() {
    entries.clear();
    descriptions.clear();
    close();
  }

  // A stream's code as what failed: a damaged kit, or a cancellation.
  static Failure streamFailure(DWORD code) {
    return failure_of(code == kErrorCancelled ? FailureKind::kCancelled : FailureKind::kDamagedKit);
  }

  // The entry's bytes, written to `out`: from the temporary copy, or from
  // the stream.
  Failure copyBytes(const KitFileEntry& entry, int out, const CopyOptions& options) {
    if (stream_) return streamBytes(entry, out, options);
    const std::function<bool()>& cancelled = options.cancelled;
    const int in = static_cast<int>(reinterpret_cast<intptr_t>(kitHandle));
    // Entries are mostly copied in table order, each one's data right after
    // the last one's: the handle already stands there, and a seek per file
    // would be a system call for nothing. Unknown until this copy succeeds.
    const uint64_t standing = handleOffset_;
    handleOffset_ = kUnknownOffset;
    if (standing != entry.offset) {
      if (const int error = seek_to(in, entry.offset)) return failure_from_errno(error, "lseek", std::string());
    }
    DWORD remaining = entry.size;
    WritebackHint hint{out};
    while (remaining != 0) {
      // A large entry must not keep a cancelled run (or a termination signal)
      // waiting: asked once per chunk.
      if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
      // Never more than the entry needs: a small entry does not pull in 1 MiB.
      const DWORD want = std::min(remaining, bufferSize);
      const long got = read_next(kitHandle, buffer.get(), want);
      if (got < 0) return failure_from_errno(static_cast<int>(-got), "read", std::string());
      // The file ended before the entry did: damaged, and no endless loop.
      if (got == 0) return failure_of(FailureKind::kDamagedKit);
      if (const int error = write_bytes(out, buffer.get(), static_cast<size_t>(got))) {
        return failure_from_errno(error, "write", std::string());
      }
      remaining -= static_cast<DWORD>(got);
      hint.written(entry.size - remaining);
      if (options.written) options.written(entry.size - remaining);
    }
    handleOffset_ = static_cast<uint64_t>(entry.offset) + entry.size;
    return Failure();
  }

  // The entry's bytes from the stream: those of entries before it that were
  // not copied are passed over first. The chunks are written as they come.
  Failure streamBytes(const KitFileEntry& entry, int out, const CopyOptions& options) {
    const std::function<bool()>& cancelled = options.cancelled;
    const uint64_t at = entry.offset - streamStart_;
    // Taken in table order, which open checked: never behind.
    if (at < stream_->position()) return failure_of(FailureKind::kDamagedKit);
    DWORD result = stream_->skip(at - stream_->position(), cancelled);
    if (result != 0) return streamFailure(result);
    uint64_t remaining = entry.size;
    WritebackHint hint{out};
    while (remaining != 0) {
      if (cancelled && cancelled()) return failure_of(FailureKind::kCancelled);
      const uint8_t* data = nullptr;
      size_t size = 0;
      result = stream_->take(static_cast<size_t>(std::min<uint64_t>(remaining, KitStream::kChunkSize)), data, size);
      if (result != 0) return streamFailure(result);
      // The stream ended before the entry did.
      if (size == 0) return failure_of(FailureKind::kDamagedKit);
      if (const int error = write_bytes(out, data, size)) return failure_from_errno(error, "write", std::string());
      remaining -= size;
      hint.written(entry.size - remaining);
      if (options.written) options.written(entry.size - remaining);
    }
    return Failure();
  }

  // A large entry starts going to disk while it is written, a step at a time,
  // so that the flush at the end of the run waits for its tail only. Smaller
  // entries never ask: a hint per small file costs more than it saves.
  static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
  struct WritebackHint {
    int out;
    uint64_t started = 0;  // the bytes already handed to the kernel
    void written(uint64_t total) {
      if (total - started < kWritebackStep) return;
      start_writeback(out, started, total - started);
      started = total;
    }
  };

  // Where the temporary copy's handle stands after the last successful
  // copyBytes; kUnknownOffset when anything else may have moved it.
  static constexpr uint64_t kUnknownOffset = ~uint64_t{0};
  uint64_t handleOffset_ = kUnknownOffset;
  std::unique_ptr<KitStream> stream_;
  uint64_t streamStart_ = 0;  // where the stream stood when it was handed over
};

extern template class InstallData<::LZCompressor, ::FileSystem>;

}  // namespace config
