#include "install/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/retry_eintr.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

namespace install {

namespace {

// A large entry starts going to disk while it is written, a step at a time.
// Smaller entries never ask: a hint per small file costs more than it saves.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// Fills the file open as `fd` from `fill`, handing large ones to the
// kernel's writeback as it goes.
Failure fill_file(int fd, const std::string& destination, const EntryFill& fill, const EntryWriteOptions& options) {
  uint64_t total = 0;
  uint64_t started = 0;  // the bytes already handed to the kernel
  return fill([&](const uint8_t* data, size_t size) {
    if (const int error = write_bytes(fd, data, size)) return failure_from_errno(error, "write", destination);
    total += size;
    if (total - started >= kWritebackStep) {
      start_writeback(fd, started, total - started);
      started = total;
    }
    if (options.written) options.written(total);
    return Failure();
  });
}

// The in-place write: one exclusive create under the final name, the
// content, the mode and the times on the open file. `taken` is set when the
// name was taken (nothing was written then).
Failure write_in_place(const std::string& name, const struct timespec& modified, const EntryFill& fill,
                       const EntryWriteOptions& options, bool& taken) {
  taken = false;
  const int at = options.directoryFd;
  const bool modeFromCreate = options.mode >= 0 && create_gives_mode(static_cast<mode_t>(options.mode), options.umask);
  const mode_t createMode = options.mode < 0 ? 0660 : modeFromCreate ? static_cast<mode_t>(options.mode) : 0600;
  UniqueFd file(retry_eintr(
      [&] { return g_sys.openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode); }));
  if (!file.valid()) {
    const int error = errno;
    taken = error == EEXIST;
    return failure_from_errno(error, "open", name);
  }
  auto abandon = [&](Failure failure) {
    file.reset();
    g_sys.unlinkat(at, name.c_str(), 0);
    return failure;
  };
  if (options.mode >= 0 && !modeFromCreate && g_sys.fchmod(file.get(), static_cast<mode_t>(options.mode)) != 0) {
    return abandon(failure_from_errno(errno, "fchmod", name));
  }
  Failure filled = fill_file(file.get(), name, fill, options);
  if (filled.failed()) {
    filled.path = name;
    return abandon(filled);
  }
  const struct timespec times[2] = {modified, modified};
  if (g_sys.futimens(file.get(), times) != 0) return abandon(failure_from_errno(errno, "write", name));
  // The file's identity only for a caller that asks for it: a status read a
  // file is a fair part of what a small file costs.
  struct stat st;
  if (options.beforeRename && g_sys.fstat(file.get(), &st) != 0) {
    return abandon(failure_from_errno(errno, "write", name));
  }
  if (file.close() != 0) return abandon(failure_from_errno(errno, "close", name));
  if (options.beforeRename) {
    const Failure refusal = options.beforeRename(status_from(0, st));
    if (refusal.failed()) return abandon(refusal);
  }
  return Failure();
}

}  // namespace

Failure write_entry(const std::string& destination, const struct timespec& modified, const EntryFill& fill,
                    const EntryWriteOptions& options) {
  if (destination.empty()) return failure_from_errno(ENOENT, "open", destination);
  bool replaceTaken = false;
  if (options.inPlace && options.directoryFd >= 0) {
    bool taken = false;
    const Failure done = write_in_place(destination, modified, fill, options, taken);
    if (!taken) return done;
    // The run's own file under another spelling of the name: replaced as
    // anywhere else. Anything else there is never replaced unseen.
    struct stat st;
    const FileStatus there =
        status_from(g_sys.fstatat(options.directoryFd, destination.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
    if (!options.replaceAnyway || !options.replaceAnyway(there)) return done;
    replaceTaken = true;
  }

  ReplaceAttributes attributes;
  attributes.directoryFd = options.directoryFd;
  attributes.temporaryName = options.temporaryName;
  attributes.flush = false;
  // Installed templates are the user's and the group's, as every file the
  // installer has always written, unless the caller says otherwise.
  attributes.createMode = 0660;
  if (options.mode >= 0) {
    attributes.keepMode = true;
    attributes.mode = static_cast<mode_t>(options.mode);
    attributes.umask = options.umask;
  }
  attributes.keepTimes = true;
  attributes.accessed = modified;
  attributes.modified = modified;
  attributes.noReplace = options.targetMissing && !replaceTaken;
  attributes.replaceAnyway = options.replaceAnyway;
  Failure refusal;
  if (options.beforeRename) {
    attributes.beforeRename = [&](const FileStatus& status) {
      refusal = options.beforeRename(status);
      return !refusal.failed();
    };
  }
  Failure filled;
  const ReplaceResult result = replace_file_with(
      destination,
      [&](int fd) {
        filled = fill_file(fd, destination, fill, options);
        return !filled.failed();
      },
      attributes);
  if (result.ok()) return Failure();
  if (refusal.failed()) return refusal;
  if (result.step == ReplaceStep::kWrite && filled.failed()) {
    // The source's failures name no file of their own: this one failed.
    Failure failure = filled;
    failure.path = destination;
    return failure;
  }
  static const char* const kStepCalls[] = {"", "open", "fchmod", "write", "fsync", "close", "rename"};
  return failure_from_errno(result.error, kStepCalls[static_cast<int>(result.step)], destination);
}

}  // namespace install
