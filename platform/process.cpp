/*
 * Starts programs through posix_spawnp and reaps them with waitpid. It also reads the working
 * directory and the executable's path into buffers that grow on demand. run_program is
 * start_program followed by a blocking wait, while program_ended polls a started child without
 * blocking. Every system call goes through g_sys, and waits are retried on EINTR.
 */
#include "platform/process.h"

#include "platform/sys_calls.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int start_program(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes non-const char pointers. The strings in argv outlive the call, and the list
  // ends with the null pointer it requires.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (options.quietStderr) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = g_sys.posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return pid;
}

bool program_ended(int pid, int& status) {
  if (pid <= 0) return false;
  int got = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and -1 when it is not ours or was already
  // reaped. Only a return equal to pid means it ended and has now been reaped.
  if (retry_eintr([&] { return g_sys.waitpid(pid, &got, WNOHANG); }) != pid) return false;
  status = got;
  return true;
}

int run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  const pid_t pid = start_program(argv, options);
  if (pid < 0) return -1;
  if (!options.wait) return 0;

  int status = 0;
  if (retry_eintr([&] { return g_sys.waitpid(pid, &status, 0); }) < 0) return -1;
  return status;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (g_sys.getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only ERANGE grows the buffer, doubling from 4096; after 1 MiB fails, one last try is made at
    // 2 MiB before giving up.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = g_sys.readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 1) return std::string();
    // readlink does not add a terminator, and a result that fills the buffer may be cut short, so
    // only a shorter one is trusted.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}
