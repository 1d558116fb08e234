#include "install/state_directory.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

namespace {

constexpr char kFolderName[] = "qrw5-setup";
constexpr char kRunsName[] = "runs";

// Opens the directory `name` in `parent` (or the path `name` when parent is
// -1) without following a link at its last level.
int open_no_follow(int parent, const std::string& name, UniqueFd& out) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  out.reset(retry_eintr([&] {
    return parent < 0 ? g_sys.open(name.c_str(), flags, 0) : g_sys.openat(parent, name.c_str(), flags, 0);
  }));
  return out.valid() ? 0 : errno;
}

}  // namespace

std::string state_directory_path() {
  const std::string state = user_state_directory();
  return state.empty() ? std::string() : state + "/" + kFolderName;
}

StateRefusal StateDirectory::check(int fd, const std::string& path) {
  const FileStatus status = status_at(fd, std::string());
  failedPath_ = path;
  if (status.type != FileType::kDirectory) return StateRefusal::kNotDirectory;
  if (status.owner != g_sys.geteuid()) return StateRefusal::kNotOwned;
  if ((status.mode & 0022) != 0) return StateRefusal::kOthersMayWrite;
  failedPath_.clear();
  return StateRefusal::kNone;
}

StateRefusal StateDirectory::open(bool create) {
  folder_.reset();
  runs_.reset();
  error_ = 0;
  failedPath_.clear();
  path_ = state_directory_path();
  if (path_.empty()) return StateRefusal::kNoLocation;

  // What a name turned out to be when it could not be opened as a directory
  // without following a link.
  auto why = [this](const std::string& path, int error) {
    failedPath_ = path;
    const FileStatus status = file_status(path);
    if (status.type == FileType::kSymbolicLink) return StateRefusal::kLink;
    if (status.type != FileType::kNone && status.type != FileType::kDirectory) return StateRefusal::kNotDirectory;
    error_ = error;
    return StateRefusal::kCannotMake;
  };

  int error = open_no_follow(-1, path_, folder_);
  if (error == ENOENT) {
    if (!create) return StateRefusal::kNone;
    // The parents are the user's ($XDG_STATE_HOME or ~/.local/state); made
    // private (0700), so that nobody else can look into or change them.
    const size_t slash = path_.rfind('/');
    if (slash != 0 && slash != std::string::npos && !make_directories(widen_lib(path_.substr(0, slash)), 0700)) {
      failedPath_ = path_.substr(0, slash);
      error_ = errno != 0 ? errno : ENOENT;
      return StateRefusal::kCannotMake;
    }
    error = make_directory(path_, 0700);
    if (error != 0 && error != EEXIST) {
      failedPath_ = path_;
      error_ = error;
      return StateRefusal::kCannotMake;
    }
    error = open_no_follow(-1, path_, folder_);
  }
  if (error != 0) return why(path_, error);
  StateRefusal refusal = check(folder_.get(), path_);
  if (refusal != StateRefusal::kNone) {
    folder_.reset();
    return refusal;
  }

  const std::string runsPath = path_ + "/" + kRunsName;
  error = open_no_follow(folder_.get(), kRunsName, runs_);
  if (error == ENOENT) return StateRefusal::kNone;
  if (error != 0) {
    folder_.reset();
    return why(runsPath, error);
  }
  refusal = check(runs_.get(), runsPath);
  if (refusal != StateRefusal::kNone) {
    folder_.reset();
    runs_.reset();
  }
  return refusal;
}

int StateDirectory::makeRuns() {
  runs_.reset();
  if (!folder_.valid()) return ENOENT;
  const int made = make_directory_at(folder_.get(), kRunsName, 0700);
  if (made != 0 && made != EEXIST) return made;
  // Opened anew even when it was there: the descriptor of open() may be
  // that of a folder removed since.
  if (const int error = open_no_follow(folder_.get(), kRunsName, runs_)) return error;
  const StateRefusal refusal = check(runs_.get(), path_ + "/" + kRunsName);
  if (refusal == StateRefusal::kNone) return 0;
  runs_.reset();
  return refusal == StateRefusal::kNotDirectory ? ENOTDIR : EPERM;
}

void StateDirectory::removeRunsIfEmpty() const {
  if (folder_.valid()) remove_directory_at(folder_.get(), kRunsName);
}
