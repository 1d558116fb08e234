#include "install/run_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "install/run_registry.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

const char kLockFileName[] = ".qrw5-setup.lock";

struct TemplatesLock::Holding {
  UniqueFd directory;
  UniqueFd file;
  std::pair<dev_t, ino_t> identity;
  // The lock file is a change of the directory that a kill would leave
  // behind: registered before it is made, so that recovery takes it away.
  StateDirectory state;
  RunRegistration registration;
  bool runEnded = false;
  bool runUndone = false;
  bool closed = false;
  // Gives the lock up: the file goes, then the lock, then (when the run is
  // done with it) the levels an undone run made and the registration. Once.
  void close();
  ~Holding();
};

namespace {

std::mutex g_tableMutex;
// The locks this process holds, by the directory's identity. Weak: the last
// sharer's release removes the file and closes it.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemplatesLock::Holding>>& held_table() {
  static auto* table = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemplatesLock::Holding>>;
  return *table;
}

// Runs `change` on the directory and puts its times back afterwards: the lock
// file is no change of the user's. Where this process may not set them (a
// shared directory of another owner) they move, as for any file made there.
template <class Change>
auto keeping_times(int directory, Change change) -> decltype(change()) {
  const FileStatus before = status_at(directory, std::string());
  auto result = change();
  if (before.type == FileType::kDirectory) {
    set_times_at(directory, std::string(), before.accessedTime, before.modifiedTime);
  }
  return result;
}

// Read and write for the owner; for the group and others only where they may
// write into the directory: whoever may open the file for writing may also
// change the directory anyway.
mode_t lock_file_mode(mode_t directoryMode) {
  mode_t mode = 0600;
  if (directoryMode & 0020) mode |= 0060;
  if (directoryMode & 0002) mode |= 0006;
  return mode;
}

// One attempt: 0 with the file in `file` and locked; EWOULDBLOCK when
// another holds it; EACCES, EROFS or EPERM when this process cannot take it;
// EINVAL when no regular file stands at the name.
int try_lock(int directory, const FileStatus& directoryStatus, UniqueFd& file) {
  file.reset();
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;
  int error = keeping_times(directory, [&] {
    const int created = open_at(directory, kLockFileName, kFlags | O_CREAT | O_EXCL,
                                lock_file_mode(directoryStatus.mode), file);
    if (created == 0) {
      // The umask must not take from the group what the directory gives it,
      // and the file belongs to the directory's group, so that everyone who
      // may write there may lock it.
      g_sys.fchmod(file.get(), lock_file_mode(directoryStatus.mode));
      if (directoryStatus.group != g_sys.getegid()) g_sys.fchown(file.get(), static_cast<uid_t>(-1), directoryStatus.group);
    }
    return created;
  });
  if (error == EEXIST) error = open_at(directory, kLockFileName, kFlags, 0, file);
  if (error != 0) return error == ELOOP ? EINVAL : error;
  const FileStatus opened = status_at(file.get(), std::string());
  if (opened.type != FileType::kRegular) {
    file.reset();
    return EINVAL;
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (retry_eintr([&] { return g_sys.fcntl_lock(file.get(), F_OFD_SETLK, &lock); }) != 0) {
    error = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
    file.reset();
    return error;
  }
  // The holder before us removes the name before it lets go: a lock on a
  // file that no longer has the name locks nothing.
  const FileStatus named = status_at(directory, kLockFileName);
  if (named.type != FileType::kRegular || named.device != opened.device || named.inode != opened.inode) {
    file.reset();
    return EAGAIN;
  }
  return 0;
}

}  // namespace

void TemplatesLock::Holding::close() {
  if (closed) return;
  closed = true;
  // A run that changed nothing leaves the directory as it found it, times
  // included, however it ends. (One that names a staging directory has made
  // it, and leads recovery there.)
  const bool unchanged =
      registration.journal.empty() && registration.madeLevels.empty() && registration.staging.empty();
  if (file.valid()) {
    // The name first, then the lock: whoever waits on the old file finds it
    // nameless once it gets the lock and starts again with a new one.
    const FileStatus mine = status_at(file.get(), std::string());
    const FileStatus named = status_at(directory.get(), kLockFileName);
    if (named.type == FileType::kRegular && named.device == mine.device && named.inode == mine.inode) {
      keeping_times(directory.get(), [&] { return remove_file_at(directory.get(), kLockFileName); });
      if (unchanged && registration.haveTimes) {
        set_times_at(directory.get(), std::string(), registration.accessed, registration.modified);
      }
    }
    file.reset();
  }
  if (runEnded && runUndone) remove_made_levels(registration.madeLevels, true);
  // A run that ends otherwise (an exception unwinds it) is left as a crash
  // would leave it, for recovery: only its lock goes.
  if (runEnded || unchanged) remove_registration(state, registration.entry);
}

TemplatesLock::Holding::~Holding() {
  {
    std::lock_guard<std::mutex> guard(g_tableMutex);
    auto& table = held_table();
    const auto found = table.find(identity);
    if (found != table.end() && found->second.expired()) table.erase(found);
  }
  close();
}

DWORD TemplatesLock::acquire(const WString& path, int waitMilliseconds, const std::function<bool()>& stop,
                             bool shareWithinProcess, const RunRegistration* adopt) {
  std::string narrow = narrow_lib(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  return acquireNative(narrow, waitMilliseconds, stop, shareWithinProcess, adopt);
}

DWORD TemplatesLock::acquire(const Path& path, int waitMilliseconds, const std::function<bool()>& stop,
                             bool shareWithinProcess, const RunRegistration* adopt) {
  return acquireNative(path.native(), waitMilliseconds, stop, shareWithinProcess, adopt);
}

DWORD TemplatesLock::acquireNative(const std::string& narrow, int waitMilliseconds, const std::function<bool()>& stop,
                                   bool shareWithinProcess, const RunRegistration* adopt) {
  release();
  writable_ = true;
  failure_ = Failure();
  auto refuse = [this](DWORD code, int error, FailureKind kind = FailureKind::kNone) {
    failure_ = failure_from_errno(error, "lock", ".");
    if (kind != FailureKind::kNone) failure_.kind = kind;
    return code;
  };
  if (narrow.empty()) return refuse(kErrorFileNotFound, EILSEQ);
  UniqueFd directory;
  if (const int error = open_directory(narrow, directory)) return refuse(kErrorFileNotFound, error);
  const FileStatus status = status_at(directory.get(), std::string());
  if (status.type != FileType::kDirectory) return refuse(kErrorFileNotFound, ENOTDIR);
  const std::pair<dev_t, ino_t> identity(status.device, status.inode);

  // Registered once, before the first attempt can make the file.
  std::shared_ptr<Holding> holding;
  auto prepare = [&]() -> DWORD {
    if (holding) return 0;
    holding = std::make_shared<Holding>();
    holding->identity = identity;
    holding->directory = std::move(directory);
    if (holding->state.open(true) != StateRefusal::kNone) {
      return refuse(kErrorInvalidParameter, holding->state.error(), FailureKind::kStateFolder);
    }
    if (adopt != nullptr) holding->registration = *adopt;
    // A directory staged for a target that does not exist yet is locked in
    // its place: the registration keeps naming the target.
    if (adopt == nullptr || adopt->staging.empty()) holding->registration.target = narrow;
    holding->registration.haveIdentity = true;
    holding->registration.device = status.device;
    holding->registration.inode = status.inode;
    holding->registration.haveTimes = true;
    holding->registration.accessed = status.accessedTime;
    holding->registration.modified = status.modifiedTime;
    if (const int error = write_registration(holding->state, holding->registration)) {
      // Not ours to remove: it stays the adopter's.
      if (adopt != nullptr) holding->registration.entry.clear();
      return refuse(kErrorInvalidParameter, error, FailureKind::kStateFolder);
    }
    return 0;
  };
  int waited = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_tableMutex);
      auto& table = held_table();
      const auto found = table.find(identity);
      std::shared_ptr<Holding> existing = found != table.end() ? found->second.lock() : nullptr;
      if (existing && shareWithinProcess) {
        holding_ = std::move(existing);
        return 0;
      }
      if (!existing) {
        if (const DWORD refused = prepare()) return refused;
        int error = EAGAIN;
        // EAGAIN: the holder let go between our open and our lock; the next
        // attempt makes the file anew.
        for (int attempt = 0; attempt < 3 && error == EAGAIN; ++attempt) {
          error = try_lock(holding->directory.get(), status, holding->file);
        }
        if (error == 0) {
          table[identity] = holding;
          holding_ = std::move(holding);
          return 0;
        }
        if (error == EINVAL) {
          refuse(kErrorInvalidParameter, 0, FailureKind::kInTheWay);
          failure_.path = kLockFileName;
          return kErrorInvalidParameter;
        }
        if ((error == EACCES || error == EROFS || error == EPERM) &&
            directory_write_access(holding->directory.get()) != 0) {
          // Nobody of this user can change anything here: nothing to guard.
          writable_ = false;
          return 0;
        }
        if (error != EWOULDBLOCK && error != EAGAIN && error != EACCES && error != EPERM) {
          return refuse(error == ENOENT || error == ENOTDIR ? kErrorFileNotFound : kErrorInvalidParameter, error);
        }
      }
    }
    if (waited >= waitMilliseconds || (stop && stop())) return refuse(kErrorBusy, EBUSY, FailureKind::kBusy);
    Sleep(kPollMilliseconds);
    waited += kPollMilliseconds;
  }
}

void TemplatesLock::release() {
  if (!holding_) return;
  // The last sharer gives the lock up here, in the open, not in a
  // destructor: what that takes may fail like any other step.
  std::shared_ptr<Holding> last;
  {
    std::lock_guard<std::mutex> guard(g_tableMutex);
    if (holding_.use_count() == 1) {
      last = holding_;
      auto& table = held_table();
      const auto found = table.find(last->identity);
      if (found != table.end() && found->second.lock() == last) table.erase(found);
    }
  }
  if (last) last->close();
  holding_.reset();
}

void TemplatesLock::takeOver(TemplatesLock& other) {
  if (&other == this) return;
  release();
  holding_ = std::move(other.holding_);
  writable_ = other.writable_;
  failure_ = other.failure_;
}

int TemplatesLock::updateRegistration(const std::function<void(RunRegistration&)>& change, bool flush) {
  if (!holding_) return EBADF;
  std::lock_guard<std::mutex> guard(g_tableMutex);
  change(holding_->registration);
  return write_registration(holding_->state, holding_->registration, flush);
}

void TemplatesLock::endRun(bool undone) {
  if (!holding_) return;
  std::lock_guard<std::mutex> guard(g_tableMutex);
  holding_->runEnded = true;
  holding_->runUndone = undone;
}

int TemplatesLock::flushRegistration(const dev_t* flushedDevice) {
  if (!holding_) return EBADF;
  std::lock_guard<std::mutex> guard(g_tableMutex);
  if (flushedDevice != nullptr && holding_->state.runs() >= 0) {
    const FileStatus runs = status_at(holding_->state.runs(), std::string());
    if (runs.type == FileType::kDirectory && runs.device == *flushedDevice) return 0;
  }
  return flush_registration(holding_->state, holding_->registration);
}

std::string TemplatesLock::registrationEntry() const {
  if (!holding_) return std::string();
  std::lock_guard<std::mutex> guard(g_tableMutex);
  return holding_->registration.entry;
}

bool TemplatesLock::heldByAnyone(const WString& path) {
  std::string narrow = narrow_lib(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  UniqueFd directory;
  if (narrow.empty() || open_directory(narrow, directory) != 0) return false;
  // A run holds its lock file for as long as it runs: none, no run.
  UniqueFd file;
  if (open_at(directory.get(), kLockFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, file) != 0) {
    return status_at(directory.get(), kLockFileName).type != FileType::kNone;
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (retry_eintr([&] { return g_sys.fcntl_lock(file.get(), F_OFD_GETLK, &lock); }) != 0) return true;
  return lock.l_type != F_UNLCK;
}
