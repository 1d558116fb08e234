#include "tests/support/temp_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qrw5-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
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

TempEnv::TempEnv()
    : home_(root_ / "home"),
      tmp_(root_ / "tmp"),
      homeVar_("HOME", (make_dir(home_), home_.c_str())),
      tmpdirVar_("TMPDIR", (make_dir(tmp_), tmp_.c_str())) {}

void TempEnvTest::SetUp() { env_ = std::make_unique<TempEnv>(); }

void TempEnvTest::TearDown() { env_.reset(); }

}  // namespace test_support
