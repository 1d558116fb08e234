#include "install/entry_writer.h"

namespace install {

namespace {

// A large entry starts going to disk while it is written, a step at a time.
// Smaller entries never ask: a hint per small file costs more than it saves.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

}  // namespace

Failure write_entry(const std::string& destination, const struct timespec& modified, const EntryFill& fill,
                    const EntryWriteOptions& options) {
  if (destination.empty()) return failure_from_errno(ENOENT, "open", destination);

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
  }
  attributes.keepTimes = true;
  attributes.accessed = modified;
  attributes.modified = modified;
  attributes.noReplace = options.targetMissing;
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
        uint64_t total = 0;
        uint64_t started = 0;  // the bytes already handed to the kernel
        filled = fill([&](const uint8_t* data, size_t size) {
          if (const int error = write_bytes(fd, data, size)) return failure_from_errno(error, "write", destination);
          total += size;
          if (total - started >= kWritebackStep) {
            start_writeback(fd, started, total - started);
            started = total;
          }
          if (options.written) options.written(total);
          return Failure();
        });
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
