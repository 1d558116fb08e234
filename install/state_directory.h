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

  // Opens the folder and its "runs" folder when that is there. With
  // `create`, makes the folder when it is missing (mode 0700, parents
  // included); without, a missing folder is kNone with no descriptors (there
  // is nothing in it to read). The "runs" folder is never made here: only a
  // registration makes it (makeRuns), so that a run that registers nothing,
  // and a dry run, leave no empty folder behind. kNone, or why not; the path
  // that failed is failedPath().
  StateRefusal open(bool create);

  // Makes the "runs" folder (mode 0700) when it is missing and opens it
  // anew, checked as open checks it: a run about to register calls it. The
  // folder may have gone since open (another run removed its last
  // registration, and the folder with it). 0, or the errno (ENOENT without
  // an open folder; ELOOP, ENOTDIR or EPERM for a "runs" that is a link, no
  // directory, or not the user's alone).
  int makeRuns();

  // Removes the "runs" folder when it holds nothing: after the last
  // registration went. Another run that registered meanwhile keeps it
  // (ENOTEMPTY), and makes it again should it go first (makeRuns).
  void removeRunsIfEmpty() const;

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
