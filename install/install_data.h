// The opened distribution kit: config::InstallData<LZCompressor,
// FileSystem>. open inflates the kit into a temporary file under the temporary
// directory (prefix "edf"), reads its descriptions and entry table, and keeps
// the file open; copy writes one entry's bytes to a path with the entry's time.
// removeStaleCopies removes what killed runs left in the temporary directory.
//
// Threads: open runs on the main thread before the worker exists; afterwards
// only the worker calls copy (and uses kitHandle and buffer), and the main
// thread only reads `descriptions`. No locks.
//
// Ownership: the object owns the temporary file, its handle and the 1 MiB copy
// buffer. close() (and the destructor) closes the handle and deletes the
// temporary file, so no run leaves a copy of the kit behind.
//
// Damaged kits: open refuses with 13 (kErrorInvalidData) every container that
// is incomplete or inconsistent (see open), as well as an empty, unmappable,
// corrupt or truncated deflate stream, and a kit whose bytes do not match the
// checksum file beside it (kit_checksum.h). Deflate has no checksum of its
// own, so without that file a flipped bit may well inflate to a valid
// container with wrong bytes in one of its files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Reads the container from the start of an open file and never asks for a byte
// beyond its end: every count is checked against the bytes that remain before
// anything is read or reserved. Failures are thrown as the error code, as open
// expects (Overview, Conventions).
template <class FS>
class BoundedKitReader {
 public:
  BoundedKitReader(HANDLE handle, uint64_t containerSize)
      : handle_(handle), size_(containerSize), position_(0) {}

  uint64_t position() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }

  void read(void* destination, uint64_t count) {
    if (count > remaining()) throw kErrorInvalidData;
    DWORD got = 0;
    const DWORD result = FS::ReadFile(handle_, destination, static_cast<DWORD>(count), &got, nullptr);
    if (result != 0) throw FS::GetLastError() != 0 ? FS::GetLastError() : result;
    // The file may have changed under us; a short read is a damaged kit too.
    if (got != count) throw kErrorInvalidData;
    position_ += count;
  }

  uint32_t readU32() {
    uint8_t bytes[kFieldSize];
    read(bytes, sizeof bytes);
    return load_le32(bytes);
  }

  // A string outside any record (the single-language header).
  WString readString() {
    const uint32_t count = readU32();
    if (count > kMaxKitTextUnits) throw kErrorInvalidData;
    const uint64_t bytes = static_cast<uint64_t>(count) * 2;
    if (bytes > remaining()) throw kErrorInvalidData;
    scratch_.resize(static_cast<size_t>(bytes));
    read(scratch_.data(), bytes);
    return decode_utf16le(scratch_.data(), count);
  }

  // A count of records, each at least `minRecordSize` bytes: a count that the
  // remaining bytes cannot hold is refused before anything is reserved.
  uint32_t readCount(uint32_t minRecordSize) {
    const uint32_t count = readU32();
    if (count > remaining() / minRecordSize) throw kErrorInvalidData;
    return count;
  }

  // Reads one record whole: its size, then the (size - 4) bytes of its body,
  // which must hold at least minRecordSize - 4 bytes. Returns the body.
  const std::vector<uint8_t>& readRecord(uint32_t minRecordSize) {
    const uint32_t size = readU32();
    if (size < minRecordSize) throw kErrorInvalidData;
    const uint64_t bodySize = static_cast<uint64_t>(size) - kFieldSize;
    if (bodySize > remaining()) throw kErrorInvalidData;
    scratch_.resize(static_cast<size_t>(bodySize));
    read(scratch_.data(), bodySize);
    return scratch_;
  }

 private:
  HANDLE handle_;
  uint64_t size_;
  uint64_t position_;
  std::vector<uint8_t> scratch_;
};

template <class Compressor, class FS>
class InstallData {
 public:
  using KitDescription = config::KitDescription;
  using KitFileEntry = config::KitFileEntry;

  static constexpr DWORD kCopyBufferSize = 0x100000;
  static constexpr uint64_t kMaxContainerSize = config::kMaxContainerSize;

  InstallData()
      // Zero-filled, so that its pages are mapped once here and not during the
      // first copy.
      : kitHandle(kInvalidHandle), bufferSize(kCopyBufferSize), buffer(new uint8_t[kCopyBufferSize]()) {}
  ~InstallData() { close(); }
  InstallData(const InstallData&) = delete;
  InstallData& operator=(const InstallData&) = delete;

  // The prefix of the temporary copy's name in the temporary directory.
  static constexpr const char16_t* kTempPrefix = u"edf";

  // Inflates the kit at `kitPath` into a new temporary file and reads the
  // descriptions and the entry table. 0 on success: the vectors are filled,
  // kitHandle is open on the file and tempFileName names it. Otherwise the
  // code of the failing step: 1013 when no temporary file can be made,
  // unpack's (among them 112 when the inflated kit would leave the temporary
  // directory with less free than the packed kit's size and a margin, and
  // 1223 when `cancelled` said so between two chunks), a read error's, or 13 for a
  // kit that is no regular file or a damaged container: a read past its end,
  // a record size below 4 or too small for its fields, a string running past
  // its record or longer than kMaxKitTextUnits, a count that the remaining
  // bytes cannot hold, an entry whose bytes run past the end of the
  // container, an unsafe entry name (is_safe_entry_name), or a container
  // larger than 4 294 967 295 bytes. 13 as well, before anything is made,
  // for a checksum file (unless `checksum` is kIgnore) that read_kit_checksum
  // cannot read or finds malformed, or that is missing when `checksum` is
  // kRequired; and after the inflation when the SHA-256 of the packed bytes,
  // taken in the same pass, differs from it (a failing hash step returns its
  // own code). After a failure the vectors are empty,
  // the handle is invalid and the temporary file is gone; std::bad_alloc
  // leaves it the same way before it is let through.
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
      Sha256 hash;
      if (verify && hash.status() != 0) throw hash.status();

      WString tempPath;
      DWORD result = FS::GetTempPath(tempPath);
      if (result != 0) throw result;
      UniqueHandle handle;
      WString name;
      result = create_locked_temp_file(tempPath, kTempPrefix, name, handle);
      if (result != 0) throw result;
      tempFileName = name;
      kitHandle = handle.release();

      UnpackLimits limits;
      limits.spaceDirectory = tempPath;
      limits.cancelled = cancelled;
      if (verify) limits.hash = &hash;
      result = compressor.unpack(kitPath, kitHandle, limits);
      if (result != 0) throw result;
      if (verify) {
        Sha256Digest actual{};
        result = hash.finish(actual);
        if (result != 0) throw result;
        if (actual != expected) throw kErrorInvalidData;
      }

      readContainer(containerSize());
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
  };

  // Writes the bytes of entry `index` under a new temporary name beside
  // `dest` (created exclusively, never through a link), gives it the entry's
  // time in whole seconds and renames it over `dest`. Whoever looks sees the
  // old file or the whole new one; a link standing at `dest` is replaced, not
  // followed. Nothing is flushed: the caller makes the finished tree durable.
  // 0; 87 for an index out of range; 6 without an open kit; the code of a
  // failing create, seek, read, write or rename (the errno table); 13 when the
  // temporary file ends before the entry does; 1223 when cancelled; the code
  // of beforeRename. On failure the temporary file is gone and `dest` is as
  // it was. Worker thread, after a successful open.
  DWORD copy(unsigned long index, const WString& dest, const CopyOptions& options = CopyOptions()) {
    if (index >= entries.size()) return kErrorInvalidParameter;
    if (kitHandle == kInvalidHandle) return kErrorInvalidHandle;
    const KitFileEntry& entry = entries[index];
    const std::string target = options.narrowDestination.empty() ? narrow_lib(dest) : options.narrowDestination;
    if (target.empty()) return setLastErrorByErrNo(ENOENT);

    ReplaceAttributes attributes;
    attributes.temporaryName = options.temporaryName;
    attributes.flush = false;
    // Installed templates are the user's and the group's, as every file the
    // installer has always written.
    attributes.createMode = 0660;
    attributes.keepTimes = true;
    const long seconds = FileTimeToEpoch(entry.lastWriteTime);
    attributes.accessed = {seconds, 0};
    attributes.modified = {seconds, 0};
    DWORD refusal = 0;
    if (options.beforeRename) {
      attributes.beforeRename = [&](const FileStatus& status) {
        refusal = options.beforeRename(status);
        return refusal == 0;
      };
    }
    DWORD copied = 0;
    const ReplaceResult result = replace_file_with(
        target,
        [&](int fd) {
          copied = copyBytes(entry, reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)), options);
          return copied == 0;
        },
        attributes);
    if (result.ok()) return 0;
    if (refusal != 0) return refusal;
    if (result.step == ReplaceStep::kWrite && copied != 0) return copied;
    return setLastErrorByErrNo(result.error);
  }

  // Closes the handle and deletes the temporary file. The descriptions stay
  // readable (the controller needs them after the worker has finished); copy
  // fails with 6 afterwards. Safe to call more than once.
  void close() {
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

  void readContainer(uint64_t size) {
    BoundedKitReader<FS> reader(kitHandle, size);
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
        const std::vector<uint8_t>& body = reader.readRecord(kMinDescriptionRecordSize);
        KitDescription description;
        if (!parse_description_record(body.data(), body.size(), description)) throw kErrorInvalidData;
        descriptions.push_back(std::move(description));
      }
    }

    const uint32_t count = reader.readCount(kMinEntryRecordSize);
    for (uint32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t>& body = reader.readRecord(kMinEntryRecordSize);
      KitFileEntry entry;
      if (!parse_entry_record(body.data(), body.size(), entry)) throw kErrorInvalidData;
      if (!is_safe_entry_name(entry.name)) throw kErrorInvalidData;
      entries.push_back(std::move(entry));
    }

    const uint64_t dataStart = reader.position();
    if (FS::SetFilePointer(kitHandle, 0, nullptr, kFileCurrent) != static_cast<DWORD>(dataStart)) {
      throw FS::GetLastError() != 0 ? FS::GetLastError() : kErrorInvalidData;
    }
    const uint64_t dataSize = size - dataStart;
    for (KitFileEntry& entry : entries) {
      if (static_cast<uint64_t>(entry.offset) + entry.size > dataSize) throw kErrorInvalidData;
      // No wrap: offset + dataStart <= size <= 0xFFFFFFFF.
      entry.offset += static_cast<DWORD>(dataStart);
    }
  }

  void failOpen() {
    entries.clear();
    descriptions.clear();
    close();
  }

  DWORD copyBytes(const KitFileEntry& entry, HANDLE out, const CopyOptions& options) {
    const std::function<bool()>& cancelled = options.cancelled;
    long high = 0;
    const DWORD position = FS::SetFilePointer(kitHandle, static_cast<long>(entry.offset), &high, kFileBegin);
    if (position != entry.offset || high != 0) {
      return FS::GetLastError() != 0 ? FS::GetLastError() : kErrorInvalidData;
    }
    DWORD remaining = entry.size;
    while (remaining != 0) {
      // A large entry must not keep a cancelled run (or a termination signal)
      // waiting: asked once per chunk.
      if (cancelled && cancelled()) return kErrorCancelled;
      // Never more than the entry needs: a small entry does not pull in 1 MiB.
      const DWORD want = std::min(remaining, bufferSize);
      DWORD got = 0;
      DWORD result = FS::ReadFile(kitHandle, buffer.get(), want, &got, nullptr);
      if (result != 0) return result;
      // The file ended before the entry did: damaged, and no endless loop.
      if (got == 0) return kErrorInvalidData;
      DWORD written = 0;
      result = FS::WriteFile(out, buffer.get(), got, &written, nullptr);
      if (result != 0) return result;
      remaining -= got;
      if (options.written) options.written(entry.size - remaining);
    }
    return 0;
  }
};

extern template class InstallData<::LZCompressor, ::FileSystem>;

}  // namespace config
