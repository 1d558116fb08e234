/*
 * Builds Failure values and maps them outward. failure_from_errno keeps the errno, the call and
 * the path and sorts the errno into a kind; failure_of makes a failure with no system call behind
 * it. failure_kind_word gives each kind its stable script word, and failure_code turns a failure
 * into the Win32-numbered code that the install state records.
 */
#include "install/failure.h"

#include <cerrno>

#include "install/run_lock.h"

Failure failure_from_errno(int error, const std::string& operation, const std::string& path) {
  Failure failure;
  failure.error = error;
  failure.operation = operation;
  failure.path = path;
  // Only these errnos get a kind of their own. Any other, ENOENT included, falls to kSystem, which
  // still carries the errno for failure_code. EEXIST becomes kAppeared, the case of an exclusive
  // create that meets a name already taken.
  switch (error) {
    case EISDIR:
      failure.kind = FailureKind::kInTheWay;
      break;
    case ENOTDIR:
      failure.kind = FailureKind::kNotADirectory;
      break;
    case ELOOP:
      failure.kind = FailureKind::kLinkInPath;
      break;
    case ENAMETOOLONG:
      failure.kind = FailureKind::kNameTooLong;
      break;
    case EACCES:
    case EPERM:
      failure.kind = FailureKind::kNotPermitted;
      break;
    case EROFS:
      failure.kind = FailureKind::kReadOnly;
      break;
    case ENOSPC:
    case EDQUOT:
      failure.kind = FailureKind::kNoSpace;
      break;
    case EXDEV:
      failure.kind = FailureKind::kOtherFileSystem;
      break;
    case EEXIST:
      failure.kind = FailureKind::kAppeared;
      break;
    case ENOMEM:
      failure.kind = FailureKind::kNoMemory;
      break;
    case EBUSY:
      failure.kind = FailureKind::kBusy;
      break;
    default:
      failure.kind = FailureKind::kSystem;
      break;
  }
  return failure;
}

Failure failure_of(FailureKind kind, const std::string& path, int error) {
  Failure failure;
  failure.kind = kind;
  failure.path = path;
  failure.error = error;
  return failure;
}

const char* failure_kind_word(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return "none";
    case FailureKind::kInTheWay:
      return "in-the-way";
    case FailureKind::kNotADirectory:
      return "not-a-directory";
    case FailureKind::kLinkInPath:
      return "link-in-path";
    case FailureKind::kNameTooLong:
      return "name-too-long";
    case FailureKind::kNotPermitted:
      return "not-permitted";
    case FailureKind::kReadOnly:
      return "read-only";
    case FailureKind::kNoSpace:
      return "no-space";
    case FailureKind::kOtherFileSystem:
      return "other-file-system";
    case FailureKind::kAppeared:
      return "appeared";
    case FailureKind::kDamagedKit:
      return "damaged-kit";
    case FailureKind::kChecksumMissing:
      return "no-checksum";
    case FailureKind::kChecksumMismatch:
      return "checksum-mismatch";
    case FailureKind::kBusy:
      return "busy";
    case FailureKind::kStateFolder:
      return "state-folder";
    case FailureKind::kCancelled:
      return "cancelled";
    case FailureKind::kNoMemory:
      return "no-memory";
    case FailureKind::kSystem:
      break;
  }
  return "system";
}

// Kinds with a fixed code return it whatever errno they carry. A path blocked by a file or a link
// reads as file-not-found, and an in-the-way object reads as an invalid parameter. Every other
// kind, kSystem included, is numbered by errnoToCode from its errno.
DWORD failure_code(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kNone:
      return 0;
    case FailureKind::kDamagedKit:
    case FailureKind::kChecksumMissing:
    case FailureKind::kChecksumMismatch:
      return kErrorInvalidData;
    case FailureKind::kCancelled:
      return kErrorCancelled;
    case FailureKind::kBusy:
      return kErrorBusy;
    case FailureKind::kNoMemory:
      return kErrorNotEnoughMemory;
    case FailureKind::kInTheWay:
      return kErrorInvalidParameter;
    case FailureKind::kNotADirectory:
    case FailureKind::kLinkInPath:
      return kErrorFileNotFound;
    case FailureKind::kNoSpace:
      // A kNoSpace with errno 0 is the too-little-temporary-room case and is reported as disk
      // full. One from ENOSPC or EDQUOT leaves the switch and goes to errnoToCode like any other.
      if (failure.error == 0) return kErrorDiskFull;
      break;
    default:
      break;
  }
  return errnoToCode(failure.error);
}
