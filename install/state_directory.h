// The program's own folder in the user's state directory:
// $XDG_STATE_HOME/qrw5-setup (an absolute $XDG_STATE_HOME), else
// $HOME/.local/state/qrw5-setup. It holds what must outlive a run: the
// registry of runs under way (run_registry.h) and the note of journals that
// were found and left alone.
//
// What is read from there decides what recovery changes, so only a folder
// that nobody else can change is used: the folder and its "runs" folder must
// be real directories (never links), owned by this user (effective id), and
// writable by nobody else; each is checked on its opened descriptor, so a
// name swapped after the check changes nothing. A folder that fails a check
// is refused with the reason and nothing in it is read or written.
//
// Threads: one object per thread; nothing shared.
#pragma once

#include <string>

#include "platform/unique_fd.h"

enum class StateRefusal {
  kNone,            // usable
  kNoLocation,      // neither an absolute XDG_STATE_HOME nor HOME
  kLink,            // a symbolic link stands at its name
  kNotDirectory,    // something else than a directory does
  kNotOwned,        // another user owns it
  kOthersMayWrite,  // its group or others may write into it
  kCannotMake,      // it is missing and cannot be made (errno())
};

class StateDirectory {
 public:
  StateDirectory() = default;
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;

  // Opens the folder and its "runs" folder. With `create`, makes what is
  // missing (mode 0700, parents included); without, a missing folder is
  // kNone with no descriptors (there is nothing in it to read). kNone, or
  // why not; the path that failed is failedPath().
  StateRefusal open(bool create);

  // The folder (no trailing "/"); empty before open or without a location.
  const std::string& path() const { return path_; }
  // The "runs" folder's descriptor, or -1 when it does not exist (and open
  // was told not to make it).
  int runs() const { return runs_.get(); }
  // The folder's descriptor, or -1.
  int folder() const { return folder_.get(); }
  // The errno behind kCannotMake, and the path that failed a check.
  int error() const { return error_; }
  const std::string& failedPath() const { return failedPath_; }

 private:
  StateRefusal check(int fd, const std::string& path);

  std::string path_;
  std::string failedPath_;
  UniqueFd folder_;
  UniqueFd runs_;
  int error_ = 0;
};

// The state folder's path as open() would use it (no trailing "/"), or "".
std::string state_directory_path();
