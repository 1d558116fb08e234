// Runs one program and prints "<seconds> <peak RSS KiB> <exit status> <user
// seconds> <system seconds>" (the child's own, from wait4) for
// process_bench.py. The benchmark script cannot start the program itself for
// this: the peak resident size the kernel reports for a child counts the
// memory of the process that forked it, up to the exec, and a Python
// interpreter is larger than most of the programs measured. This one is small.
//
//   process_probe [-C DIR] PROGRAM [ARG]...
//
// Standard output and error of the program go to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  int first = 1;
  const char* directory = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-C") == 0) {
    directory = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: process_probe [-C DIR] PROGRAM [ARG]...\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (directory != nullptr && chdir(directory) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  const double user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  const double system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  std::printf("%.6f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss, code, user, system);
  return 0;
}
