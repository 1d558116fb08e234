// The opened distribution kit: config::InstallData<LZCompressor,
// FileSystem>, the face that the rest of the system knows, over two halves
// that know nothing of each other: the kit reader (kit_reader.h), which opens
// the kit, proves it, reads its head and hands out each entry's bytes, and
// the entry writer (entry_writer.h), which puts one entry in place. open and
// close are the reader's; copy joins the two for one entry.
//
// Threads: open runs on the main thread before the worker exists; afterwards
// only the worker calls copy and finish, and the main thread only reads
// `descriptions`. close() ends the reader's stream; it is called once the
// worker has finished.
//
// Ownership: the object owns the reader, and through it the temporary copy
// of the kit, its handle, the stream and its thread, and the copy buffer.
// `kitHandle` and `tempFileName` show the reader's own to whoever looks
// (tests, benchmarks): nothing is owned through them, never close or delete
// through them, and they are valid until close().
//
// Damaged kits: open refuses with 13 (kErrorInvalidData) every head that is
// incomplete or inconsistent (see KitReader::open), and a kit whose bytes do
// not match the checksum file beside it (kit_checksum.h); on every route but
// the proven stream, every damaged container and corrupt or truncated
// deflate stream as well (open, or loadData when the data is deferred). On
// the proven stream the damage behind the head shows as 13 from copy or
// finish. Deflate has no checksum of its own, so without that file a flipped
// bit may well inflate to a valid container with wrong bytes in one of its
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "install/entry_writer.h"
#include "install/failure.h"
#include "install/kit_container.h"
#include "install/kit_reader.h"
#include "platform/sha256.h"
#include "install/lz_compressor.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"
#include "platform/wide_string.h"

namespace config {

template <class Compressor, class FS>
class InstallData {
  // The reader and the writer beneath are made for these policies, the
  // system's one instantiation.
  static_assert(std::is_same<Compressor, ::LZCompressor>::value && std::is_same<FS, ::FileSystem>::value,
                "InstallData is built over LZCompressor and FileSystem");

 public:
  using KitDescription = config::KitDescription;
  using KitFileEntry = config::KitFileEntry;

  static constexpr DWORD kCopyBufferSize = KitReader::kCopyBufferSize;
  static constexpr uint64_t kMaxContainerSize = config::kMaxContainerSize;
  // The prefix of the temporary copy's name in the temporary directory.
  static constexpr const char16_t* kTempPrefix = KitReader::kTempPrefix;

  InstallData() = default;
  ~InstallData() { close(); }
  InstallData(const InstallData&) = delete;
  InstallData& operator=(const InstallData&) = delete;

  // Reads the head of the kit at `kitPath` and takes its route
  // (KitReader::open, whose codes it returns). 0 on success: the vectors are
  // filled (every entry name with "/" between levels), and either
  // streaming() is true or kitHandle is open on the temporary copy and
  // tempFileName names it. After a failure the vectors are empty, there is
  // no stream, the handle is invalid, the temporary file is gone, and
  // openFailure() says what failed. Main thread; called once per run (a
  // second call starts over).
  DWORD open(const WString& kitPath, const std::function<bool()>& cancelled = nullptr,
             KitChecksum checksum = KitChecksum::kIfPresent) {
    close();
    descriptions.clear();
    entries.clear();
    KitHead head;
    const DWORD result = reader_.open(kitPath, head, cancelled, checksum);
    descriptions = std::move(head.descriptions);
    entries = std::move(head.entries);
    tempSpaceNeeded = reader_.tempSpaceNeeded();
    showReader();
    return result;
  }

  // The packed kit's SHA-256 as its checksum file proved it, or empty
  // (KitReader::provenDigest).
  const std::string& provenDigest() const { return reader_.provenDigest(); }

  // KitReader::setDeferData and setMemoryBudget, for the next open.
  void setDeferData(bool defer) { reader_.setDeferData(defer); }
  void setMemoryBudget(uint64_t bytes) { reader_.setMemoryBudget(bytes); }
  KitRoute route() const { return reader_.route(); }
  bool namesUnique() const { return reader_.namesUnique(); }
  bool dataReady() const { return reader_.dataReady(); }

  // Inflates and checks the kit's data when open left it for later
  // (KitReader::loadData): 0, or the code open would have returned, with
  // openFailure() saying what failed and the kit closed. Called by the run
  // before its first change, so that a damaged kit leaves the target as it
  // was. Worker thread.
  DWORD loadData(const std::function<bool()>& cancelled = nullptr) {
    const DWORD result = reader_.loadData(cancelled);
    showReader();
    return result;
  }

  // Starts the kit's data for files that go into a staged tree
  // (KitReader::startData): the copies take each entry as soon as it is
  // inflated, and loadData or finish check the whole of it later. 0, or
  // what loadData returns. Worker thread.
  DWORD startData(const std::function<bool()>& cancelled = nullptr) {
    const DWORD result = reader_.startData(cancelled);
    showReader();
    return result;
  }

  // KitReader::setProveLater, for the next open.
  void setProveLater(bool later) { reader_.setProveLater(later); }
  // Waits for the proof that open left running (KitReader::prove): 0, or
  // its code, with the vectors emptied and openFailure() saying what failed.
  // Main thread.
  DWORD prove(const std::function<bool()>& cancelled = nullptr) {
    const DWORD result = reader_.prove(cancelled);
    if (result != 0) {
      descriptions.clear();
      entries.clear();
    }
    showReader();
    return result;
  }

  // KitReader::setRegisterCopy, for the next open.
  void setRegisterCopy(bool registerCopy) { reader_.setRegisterCopy(registerCopy); }

  // What made the last open fail (KitReader::failure); none after success.
  const Failure& openFailure() const { return reader_.failure(); }

  // Whether open took the streaming route: no temporary copy; the worker's
  // copies take the entries from the stream, in table order.
  bool streaming() const { return reader_.streaming(); }

  // After the last copy: inflates what is left of the stream, or waits for
  // the data started by startData and its check (KitReader::finish). 0 (at
  // once on the copy route); 13 for a damaged or short stream; 1223 when
  // cancelled. Worker thread.
  DWORD finish(const std::function<bool()>& cancelled = nullptr) { return failure_code(reader_.finish(cancelled)); }

  // Removes the temporary copies of the kit that runs which ended without
  // clean-up registered in the state folder `state`
  // (KitReader::removeStaleCopies). Returns how many went. Any thread.
  static size_t removeStaleCopies(const StateDirectory& state) { return KitReader::removeStaleCopies(state); }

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
    // The new file's permission bits, exactly; -1: 0660 less the umask
    // (EntryWriteOptions::mode).
    int mode = -1;
    // The process's umask, -1 unknown (EntryWriteOptions::umask).
    int umask = -1;
    // Written under `name` itself by an exclusive create (a directory of a
    // staged tree, EntryWriteOptions::inPlace).
    bool inPlace = false;
    // What failed, when the copy does (its code is failure_code of it): the
    // path is `name` (or the destination), the errno the failing call's.
    // Nothing for a refusal of beforeRename, whose caller knows why.
    Failure* failure = nullptr;
    // When set, the SHA-256 of the bytes written, taken as they pass: the
    // install record needs it, and reading the file back would read every
    // written byte twice.
    Sha256Digest* digest = nullptr;
  };

  // Writes the bytes of entry `index` to `dest` (install::write_entry: under
  // a new temporary name beside it, with the entry's time in whole seconds,
  // renamed over it; a link standing at `dest` is replaced, not followed,
  // unless targetMissing). Nothing is flushed: the caller makes the finished
  // tree durable.
  // 0; 87 for an index out of range; 6 without an open kit; the code of a
  // failing create, seek, read, write or rename (the errno table); 13 when
  // the kit's data ends before the entry does; 1223 when cancelled; the code
  // of beforeRename. On failure the temporary file is gone and `dest` is as
  // it was. Worker thread, after a successful open.
  DWORD copy(unsigned long index, const WString& dest, const CopyOptions& options = CopyOptions()) {
    Failure local;
    Failure& failure = options.failure != nullptr ? *options.failure : local;
    failure = Failure();
    if (index >= entries.size()) return kErrorInvalidParameter;
    if (!reader_.isOpen()) return kErrorInvalidHandle;
    // A kit still being proven is proven before its first file is made.
    if (reader_.proofPending()) {
      if (const DWORD proven = prove(options.cancelled)) {
        failure = reader_.failure();
        return proven;
      }
    }
    const KitFileEntry& entry = entries[index];
    const std::string target = options.directoryFd >= 0            ? options.name
                               : options.narrowDestination.empty() ? narrow_lib(dest)
                                                                   : options.narrowDestination;
    install::EntryWriteOptions write;
    write.directoryFd = options.directoryFd;
    write.temporaryName = options.temporaryName;
    write.written = options.written;
    write.targetMissing = options.targetMissing;
    write.replaceAnyway = options.replaceAnyway;
    write.mode = options.mode;
    write.umask = options.umask;
    write.inPlace = options.inPlace;
    DWORD refusal = 0;
    if (options.beforeRename) {
      write.beforeRename = [&](const FileStatus& status) {
        refusal = options.beforeRename(status);
        return refusal == 0 ? Failure() : failure_of(FailureKind::kSystem);
      };
    }
    const struct timespec modified = {FileTimeToEpoch(entry.lastWriteTime), 0};
    // One reference in the callback: kept without an allocation a file.
    struct Source {
      KitReader& reader;
      const KitFileEntry& entry;
      const CopyOptions& options;
    } source{reader_, entry, options};
    const Failure written = install::write_entry(
        target, modified,
        [&source](const install::EntrySink& sink) {
          return source.reader.read(source.entry, sink, source.options.cancelled, source.options.digest);
        },
        write);
    if (!written.failed()) return 0;
    if (refusal != 0) return refusal;
    failure = written;
    return failure_code(failure);
  }

  // Closes the handle and deletes the temporary file. The descriptions stay
  // readable (the controller needs them after the worker has finished); copy
  // fails with 6 afterwards. Safe to call more than once.
  void close() {
    reader_.close();
    showReader();
  }

  std::vector<KitDescription> descriptions;
  std::vector<KitFileEntry> entries;
  // The reader's temporary copy, shown (see above): its name (empty on the
  // streaming route and when closed) and its handle (kInvalidHandle then).
  WString tempFileName;
  HANDLE kitHandle = kInvalidHandle;
  // The compressor policy: the reader inflates by its rules.
  Compressor compressor;
  // The most that one read of the temporary copy takes.
  DWORD bufferSize = kCopyBufferSize;
  // When open refused for want of room in the temporary directory with the
  // container's size known: the bytes it needs there (container, packed kit
  // and margin); 0 otherwise.
  uint64_t tempSpaceNeeded = 0;

 private:
  void showReader() {
    tempFileName = reader_.copyName();
    kitHandle = reader_.copyHandle();
  }

  KitReader reader_;
};

extern template class InstallData<::LZCompressor, ::FileSystem>;

}  // namespace config
