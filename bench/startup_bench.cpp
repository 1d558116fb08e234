// Start-up time of the wizard with the memory manager behind new and delete
// against the same program with the C++ library's operators. Each start runs
// the static initialisers (the string tables are the bulk), main and the
// command-line parse, and ends at the usage text: `qrw5-setup --help`.
// Prints the median of each and the ratio (it must stay about 1).
// Usage: startup_bench [STARTS]   (default 200 of each, alternating).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

double start_once(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>("--help"), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "startup_bench: cannot start %s\n", program);
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup_bench: %s --help failed\n", program);
    std::exit(1);
  }
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::vector<double> managed;
  std::vector<double> plain;
  for (int i = 0; i < starts; ++i) {
    managed.push_back(start_once(QRW5_SETUP_PATH));
    plain.push_back(start_once(QRW5_SETUP_PLAIN_PATH));
  }
  const double m = median(managed);
  const double p = median(plain);
  std::printf("start-up with the manager %.2f ms, without %.2f ms, ratio %.3f (target: about 1)\n", m * 1e3,
              p * 1e3, m / p);
  return 0;
}
