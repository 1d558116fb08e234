// The writing half of an install: puts one entry's bytes in place under its
// final name. The bytes come from whoever fills the file (the kit reader,
// through a sink); the writer owns the new file, its name, its time and the
// rename, and knows nothing of kits.
//
// The file is written under a temporary name beside the destination
// (created exclusively, never through a link), given the entry's time in
// whole seconds and renamed over the destination: whoever looks sees the old
// file or the whole new one. Nothing is flushed: the caller makes the
// finished tree durable at once.
//
// Error style: write_entry returns a Failure (failure.h), none on success;
// nothing is thrown but std::bad_alloc. One thread per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "install/failure.h"
#include "platform/file_api.h"
#include "platform/file_system.h"

namespace install {

// Takes the new file's bytes, a chunk at a time.
using EntrySink = std::function<Failure(const uint8_t* data, size_t size)>;

// What a write needs beyond the destination and the bytes.
struct EntryWriteOptions {
  // An open directory that holds the file: the destination is a name in it
  // (one level), and the temporary name is one in it too; nothing is reached
  // through a path. -1: the destination is a path.
  int directoryFd = -1;
  // The temporary name to write under; empty: a fresh one beside the
  // destination.
  std::string temporaryName;
  // Called with the finished file's status just before it takes the final
  // name; a failed Failure stops the write there (the temporary file goes)
  // and is returned as it is.
  std::function<Failure(const FileStatus&)> beforeRename;
  // Told after each chunk written, with the bytes written so far.
  std::function<void(uint64_t)> written;
  // Nothing stood at the destination when it was decided: a file that
  // appeared there since is not replaced (EEXIST, kAppeared) unless
  // replaceAnyway, asked with its status, says it may be.
  bool targetMissing = false;
  std::function<bool(const FileStatus&)> replaceAnyway;
  // The file's permission bits, exactly (the umask does not apply); -1:
  // those of every file the installer has always written, 0660 less the
  // umask.
  int mode = -1;
  // The process's umask (process_umask), -1 unknown: a `mode` it leaves
  // whole is given by the create, with no chmod after it.
  int umask = -1;
  // Written straight under its final name in directoryFd by an exclusive
  // create, without a temporary name or a rename: for a directory that
  // nobody sees before the whole of it is in place (a staged tree). A name
  // found taken there is replaced the usual way when replaceAnyway says it
  // may be (the run's own file met again under another spelling), else the
  // write fails with EEXIST. beforeRename is called all the same, once the
  // file is whole, and a refusal removes it; without one, a file written in
  // place is not looked at after it is written.
  bool inPlace = false;
};

// Fills the new file: gets a sink that writes to it and returns what failed
// (a failure of the sink's as it is, or the source's own).
using EntryFill = std::function<Failure(const EntrySink& sink)>;

// Writes `destination` (a path, or a name in options.directoryFd) with the
// bytes `fill` hands to its sink and gives it `modified` as its times and
// options.mode as its permission bits; a
// large entry is handed to the kernel's writeback as it goes, so that the
// final flush waits for its tail only. None on success. Otherwise what
// failed, its path `destination`: the fill's failure; a failing create,
// chmod, write, close or rename as its errno ("open", "fchmod", "write",
// "close", "rename"); kAppeared for a file that appeared at a destination
// found missing; the beforeRename failure. On failure the temporary file is
// gone and the destination is as it was.
Failure write_entry(const std::string& destination, const struct timespec& modified, const EntryFill& fill,
                    const EntryWriteOptions& options);

}  // namespace install
