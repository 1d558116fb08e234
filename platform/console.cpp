/*
 * Asks through g_sys whether a descriptor is a terminal and how wide, and writes text to it.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/sys_calls.h"

bool is_terminal(int fd) { return g_sys.isatty(fd) == 1; }

int terminal_columns(int fd) {
  struct winsize size;
  if (g_sys.ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool write_text(int fd, const std::string& text) {
  // Empty text succeeds without any write call.
  return text.empty() || sys_write_all(fd, text.data(), text.size());
}
