#include "platform/unique_fd.h"

#include "platform/sys_calls.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  // Not retried after EINTR: on Linux the descriptor is gone either way, and
  // a second close could hit a descriptor another thread just opened.
  if (fd_ >= 0 && fd_ != fd) g_sys.close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  return g_sys.close(release());
}

UniqueDir& UniqueDir::operator=(UniqueDir&& other) noexcept {
  if (this != &other) {
    reset(other.dir_);
    other.dir_ = nullptr;
  }
  return *this;
}

void UniqueDir::reset(DIR* dir) {
  if (dir_ != nullptr && dir_ != dir) g_sys.closedir(dir_);
  dir_ = dir;
}
