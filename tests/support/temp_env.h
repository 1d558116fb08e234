// The one temporary-directory and environment support of the test programs:
// a private directory, a scoped environment variable, and a private HOME and
// TMPDIR for a test (as an object and as a GoogleTest fixture).
//
// Everything here uses the C++ library and POSIX directly, never the code
// under test, so that a fault of the platform layer cannot hide itself.
// The environment is process-wide: main thread, one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test_support {

// A fresh directory (mkdtemp under TMPDIR, else /tmp), removed with all its
// contents when the object ends. Throws std::runtime_error when it cannot be
// made, which fails the test that wanted it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with null, unsets) one environment variable and puts back what
// was there, set or not, when the object ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable again (null unsets it); the end still restores the
  // value from before construction.
  void set(const char* value);

 private:
  std::string name_;
  std::string saved_;
  bool hadValue_ = false;
};

// A private tree for one test, with the two variables pointing into it:
//   root/home  HOME
//   root/tmp   TMPDIR
// Both variables are restored and the tree removed when the object ends.
class TempEnv {
 public:
  TempEnv();

  const std::string& root() const { return root_.path(); }
  const std::string& home() const { return home_; }
  const std::string& tmp() const { return tmp_; }

 private:
  TempDir root_;  // made first under the caller's TMPDIR, removed last
  std::string home_;
  std::string tmp_;
  ScopedEnv homeVar_;
  ScopedEnv tmpdirVar_;
};

// Runs the process in the locale `name` (setlocale(LC_ALL) and the LC_ALL
// variable, so that a later setlocale(LC_ALL, "") agrees) for the object's
// life, then puts back the locale, LC_ALL and LOCPATH as they were. A locale
// the system lacks is generated once per process with localedef from
// `source` and `charmap` into a private directory named by LOCPATH, as the
// end-to-end driver does. available() is false when neither worked (the
// caller skips).
class ScopedLocale {
 public:
  ScopedLocale(const char* name, const char* source = nullptr, const char* charmap = nullptr);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool available() const { return available_; }

 private:
  std::string savedLocale_;
  bool hadLocPath_ = false;
  std::string savedLocPath_;
  ScopedEnv lcAll_;
  bool available_ = false;
};

// A TempEnv for every test of a fixture; a derived SetUp calls this one first.
class TempEnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const TempEnv& env() const { return *env_; }

 private:
  std::unique_ptr<TempEnv> env_;
};

}  // namespace test_support
