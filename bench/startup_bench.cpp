// Start-up figures of the wizard program, whole processes from exec to exit
// (or to the window on screen):
//  1. `qrw5-setup --help` with the memory manager behind new and delete,
//     against the same program with the C++ library's operators (the static
//     initialisers, main and the command-line parse); the ratio must stay
//     about 1.
//  2. A run without a display of a one-file kit (`usecwd -S -DDIR`, no
//     DISPLAY), what a server install waits for; with --compare OTHER, the
//     same with another build of the program, interleaved, to show the
//     difference (for example a build that still linked GTK).
//  3. With a DISPLAY: exec to the first map of the wizard's window, watched
//     with `xev -root -event substructure` (x11-utils); the target is 0.5 s.
// Medians of STARTS rounds, min-max in brackets.
// Usage: startup_bench [STARTS] [--compare OTHER_QRW5_SETUP]   (default 200)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/kit_writer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts `argv` with output to /dev/null and `env`; returns the pid.
pid_t spawn_quiet(const std::vector<std::string>& args, char** env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) {
    std::fprintf(stderr, "startup_bench: cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double run_once(const std::vector<std::string>& args, char** env) {
  const Clock::time_point start = Clock::now();
  const int status = wait_for(spawn_quiet(args, env));
  const double elapsed = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "startup_bench: %s ended with %d\n", args[0].c_str(), status);
    std::exit(1);
  }
  return elapsed;
}

struct Figures {
  std::vector<double> values;
  void print(const char* what) const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    std::printf("  %-44s %8.2f ms  [%.2f-%.2f]\n", what, v[v.size() / 2] * 1e3, v.front() * 1e3, v.back() * 1e3);
  }
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

// The environment of this process less DISPLAY, with HOME and TMPDIR in `dir`.
std::vector<std::string> headless_env(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + dir + "/home");
  env.push_back("TMPDIR=" + dir + "/tmp");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(&s[0]);
  out.push_back(nullptr);
  return out;
}

// Exec to the first MapNotify on the root window; -1 when xev cannot run.
double window_once(const std::string& program, const std::string& dir) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* xevArgs[] = {const_cast<char*>("xev"), const_cast<char*>("-root"), const_cast<char*>("-event"),
                     const_cast<char*>("substructure"), nullptr};
  pid_t xev = 0;
  const int spawned = posix_spawnp(&xev, "xev", &actions, nullptr, xevArgs, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return -1;
  }
  // xev has selected its events once it has started; give it the time.
  usleep(300000);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("HOME=" + dir + "/home");
  env.push_back("TMPDIR=" + dir + "/tmp");
  std::vector<char*> envp = pointers(env);
  const Clock::time_point start = Clock::now();
  const pid_t wizard = spawn_quiet({program, "usecwd", "-D" + dir + "/window-target"}, envp.data());
  std::string seen;
  double mapped = -1;
  while (mapped < 0 && seconds_since(start) < 10) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find("MapNotify") != std::string::npos) mapped = seconds_since(start);
  }
  kill(wizard, SIGTERM);
  wait_for(wizard);
  kill(xev, SIGTERM);
  wait_for(xev);
  close(pipeFds[0]);
  return mapped;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 200;
  std::string other;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      other = argv[++i];
    } else {
      starts = std::max(1, std::atoi(argv[i]));
    }
  }

  Figures managed, plain;
  for (int i = 0; i < starts; ++i) {
    managed.values.push_back(run_once({QRW5_SETUP_PATH, "--help"}, environ));
    plain.values.push_back(run_once({QRW5_SETUP_PLAIN_PATH, "--help"}, environ));
  }
  std::printf("qrw5-setup --help:\n");
  managed.print("with the memory manager");
  plain.print("with the C++ library's operators");
  std::printf("  ratio %.3f (target: about 1)\n", managed.median() / plain.median());

  // A private directory with a one-file kit, used with usecwd.
  char dirTemplate[] = "/tmp/qrw5-startup-XXXXXX";
  const char* made = mkdtemp(dirTemplate);
  if (made == nullptr) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const std::string dir = made;
  for (const char* sub : {"/home", "/tmp"}) mkdir((dir + sub).c_str(), 0755);
  kitwriter::EntryInfo entry;
  entry.name = u"one.cfg";
  entry.fileTime = 132000000000000000ULL;
  if (!kitwriter::write_kit(dir + "/qrw5.efd", kitwriter::build_container({}, {entry}, {"key=value\n"}))) {
    std::fprintf(stderr, "startup_bench: cannot make the kit\n");
    return 1;
  }
  if (chdir(dir.c_str()) != 0) return 1;
  std::vector<std::string> envStrings = headless_env(dir);
  std::vector<char*> env = pointers(envStrings);
  Figures ours, theirs;
  const int runs = std::max(1, starts / 4);
  for (int i = 0; i < runs; ++i) {
    const std::string target = "-D" + dir + "/t" + std::to_string(i);
    ours.values.push_back(run_once({QRW5_SETUP_PATH, "usecwd", "-S", target}, env.data()));
    if (!other.empty()) theirs.values.push_back(run_once({other, "usecwd", "-S", target + "-other"}, env.data()));
  }
  std::printf("one-file kit without a display (usecwd -S -D...), %d runs:\n", runs);
  ours.print("this build");
  if (!other.empty()) {
    theirs.print(other.c_str());
    std::printf("  ratio %.3f\n", ours.median() / theirs.median());
  }

  if (std::getenv("DISPLAY") != nullptr) {
    Figures window;
    int missed = 0;
    for (int i = 0; i < std::min(starts, 20); ++i) {
      const double t = window_once(QRW5_SETUP_PATH, dir);
      if (t < 0) {
        ++missed;
      } else {
        window.values.push_back(t);
      }
    }
    if (!window.values.empty()) {
      std::printf("exec to the wizard's window on screen, %zu starts (%d without a map seen in 10 s):\n",
                  window.values.size(), missed);
      window.print("first map (target: at most 500 ms)");
    }
  }
  run_program({"rm", "-rf", dir});
  return 0;
}
