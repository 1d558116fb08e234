/*
 * Implements the test fixtures with POSIX calls only: a mkdtemp directory removed with its tree, a
 * saved-and-restored environment variable, and a TempEnv whose HOME and TMPDIR point into its own
 * root. ScopedLocale sets the locale and, when the system lacks it, generates it once with
 * localedef into a process-wide directory that LOCPATH then names.
 */
#include "tests/support/temp_env.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace test_support {

namespace {

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp rewrites the trailing XXXXXX in the string's own
  // buffer, which is why a mutable buffer is passed.
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qrw5-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a tree that cannot be removed
  // stays behind.
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  hadValue_ = old != nullptr;
  if (hadValue_) saved_ = old;
  set(value);
}

ScopedEnv::~ScopedEnv() { set(hadValue_ ? saved_.c_str() : nullptr); }

void ScopedEnv::set(const char* value) {
  if (value != nullptr) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Members initialise in declaration order, so root_ exists first; each comma expression makes the
// directory before ScopedEnv points the variable at it.
TempEnv::TempEnv()
    : home_(root_ / "home"),
      tmp_(root_ / "tmp"),
      homeVar_("HOME", (make_dir(home_), home_.c_str())),
      tmpdirVar_("TMPDIR", (make_dir(tmp_), tmp_.c_str())) {}

void TempEnvTest::SetUp() { env_ = std::make_unique<TempEnv>(); }

void TempEnvTest::TearDown() { env_.reset(); }

namespace {

// Generated locales live as long as the process, in one directory.
const std::string& generatedLocales() {
  static const TempDir dir;
  return dir.path();
}

bool generateLocale(const std::string& dir, const char* name, const char* source, const char* charmap) {
  // Caches each name's outcome, failures too, so localedef runs at most once per name per process.
  static std::map<std::string, bool> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const std::string out = dir + "/" + name;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's output is silenced; if localedef cannot be executed the child exits with 127.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("localedef", "localedef", "-c", "-i", source, "-f", charmap, out.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  struct stat st;
  // Success is judged by the generated LC_CTYPE file, not by the child's exit status.
  const bool ok = pid > 0 && stat((out + "/LC_CTYPE").c_str(), &st) == 0;
  made[name] = ok;
  return ok;
}

}  // namespace

ScopedLocale::ScopedLocale(const char* name, const char* source, const char* charmap)
    : savedLocale_(std::setlocale(LC_ALL, nullptr)), lcAll_("LC_ALL", name) {
  const char* locPath = std::getenv("LOCPATH");
  hadLocPath_ = locPath != nullptr;
  if (hadLocPath_) savedLocPath_ = locPath;
  if (std::setlocale(LC_ALL, name) != nullptr) {
    available_ = true;
    return;
  }
  if (source == nullptr || charmap == nullptr) return;
  const std::string& dir = generatedLocales();
  if (!generateLocale(dir, name, source, charmap)) return;
  setenv("LOCPATH", dir.c_str(), 1);
  available_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() {
  // LOCPATH first: the saved locale may be one that only the system has.
  if (hadLocPath_) {
    setenv("LOCPATH", savedLocPath_.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  std::setlocale(LC_ALL, savedLocale_.c_str());
}

}  // namespace test_support
