// Helpers of the starter tests: a private HOME, whole-file reads and writes
// with the C++ library (not the code under test), and UTF-8 <-> WString.
//
// The platform takes the process locale from the environment on its first
// conversion and keeps it; starter_test_support.cpp names C.UTF-8 in the
// environment before main, so every test runs in a UTF-8 locale.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/wide_string.h"
#include "starter/config_file.h"
#include "tests/support/temp_env.h"

// Locale-independent UTF-8 (the test texts are UTF-8 literals).
WString W(const std::string& utf8);
std::string U(const WString& text);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);  // lstat: a dangling link exists
void makeDirs(const std::string& path);
// Names in `dir`, without "." and "..", sorted.
std::vector<std::string> listDir(const std::string& dir);

// Entries of a ConfigFile as UTF-8 (or raw bytes through W/U for ASCII).
using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
Entries entriesOf(const ConfigFile& config);
ConfigFile configOf(const Entries& entries);

// A write's status by name and number in gtest's messages ("kCannotWrite (2)").
void PrintTo(ConfigWriteStatus status, std::ostream* out);

// A fresh HOME for every test (the shared HOME/TMPDIR fixture), removed
// afterwards.
class TempHomeTest : public test_support::TempEnvTest {
 protected:
  void SetUp() override;

  const std::string& home() const { return home_; }
  std::string path(const std::string& relative) const { return home_ + "/" + relative; }
  WString wpath(const std::string& relative) const { return W(path(relative)); }

  // The four starter files, relative to HOME.
  static constexpr const char* kNormalLocal = ".Qr/qrestart/qrestart.cfg";
  static constexpr const char* kNormalAllUsers = ".qrw5/.Qr/qrestart/qrestart.cfg";
  static constexpr const char* kBaseLocal = ".Qr/qrestartt/qrestart.cfg";

  // Writes `bytes` to HOME/relative, creating its directories.
  void put(const std::string& relative, const std::string& bytes);
  std::string get(const std::string& relative) const { return readFile(path(relative)); }

 private:
  std::string home_;
};
