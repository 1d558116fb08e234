#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/retry_eintr.h"

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached in practice) already wakes the reader.
  ssize_t ignored = write(fd_, &one, sizeof one);
  (void)ignored;
}

void WakeEvent::clear() {
  if (fd_ < 0) return;
  uint64_t count;
  ssize_t ignored = read(fd_, &count, sizeof count);
  (void)ignored;
}

bool WakeEvent::wait(int timeoutMs) {
  if (fd_ < 0) {
    if (timeoutMs > 0) {
      timespec pause{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
      retry_eintr([&] { return nanosleep(&pause, &pause); });
    }
    return false;
  }
  pollfd watched{fd_, POLLIN, 0};
  // An interrupted poll returns early, which only shortens the wait: the
  // caller looks at what it waits for and waits again.
  if (poll(&watched, 1, timeoutMs) <= 0) return false;
  clear();
  return true;
}
