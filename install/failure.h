// What made an installation step fail, as a value: made where the system call
// failed (its errno, the call, the path), given its kind by install/, and
// carried unchanged up to the session, which alone turns it into words, an
// exit status and the --json answer. Nothing in install/ writes a word for a
// person.
//
// Error style of install/: functions return a Failure (or 0/an errno where
// only platform/ is involved); no exception carries an error (std::bad_alloc
// aside), and nothing reads a process-wide last error.
#pragma once

#include <string>

#include "platform/file_system.h"

enum class FailureKind {
  kNone,
  kInTheWay,         // a directory, FIFO, socket or device where a file goes
  kNotADirectory,    // a file where a folder of the path must be
  kLinkInPath,       // a symbolic link where a folder of the path must be
  kNameTooLong,      // a name longer than the file system takes
  kNotPermitted,     // the system refused (EACCES, EPERM)
  kReadOnly,         // a read-only file system (EROFS)
  kNoSpace,          // no room (ENOSPC, EDQUOT, or too little temporary room)
  kOtherFileSystem,  // a rename across file systems (EXDEV)
  kAppeared,         // something appeared where the run found nothing (EEXIST)
  kDamagedKit,       // the kit's bytes or container
  kChecksumMissing,  // no checksum file beside the kit, and one is required
  kChecksumMismatch, // the checksum file does not prove the kit's bytes
  kBusy,             // another run holds the templates directory
  kStateFolder,      // the state folder cannot be used
  kCancelled,        // the person or a termination signal
  kNoMemory,
  kSystem,           // any other errno
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  int error = 0;          // the errno, 0 when no system call is to blame
  std::string operation;  // the call that failed ("rename", "mkdir", ...), or ""
  std::string path;       // what it concerns: relative to the templates
                          // directory where it lies in it ("." for the
                          // directory itself), else a full path; "" for
                          // nothing in particular

  bool failed() const { return kind != FailureKind::kNone; }
};

// The failure of `operation` on `path` with `error`, its kind from the errno.
Failure failure_from_errno(int error, const std::string& operation, const std::string& path);

// A failure of this kind with no errno behind it.
Failure failure_of(FailureKind kind, const std::string& path = std::string(), int error = 0);

// The stable word of a kind, for scripts ("in-the-way", "link-in-path", ...).
const char* failure_kind_word(FailureKind kind);

// The code that the install state carries for the failure (Win32
// numbering): 13 for a damaged kit or one its checksum does not prove, 1223 cancelled, 170 busy, 8 no memory,
// 112 no temporary room, else the errno table's (errnoToCode).
DWORD failure_code(const Failure& failure);
