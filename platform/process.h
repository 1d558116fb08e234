// Starting programs without a shell: every argument reaches the program exactly
// as it is, so quotes, "$", backquotes, blanks or "*" in a path never run as a
// command.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  bool quietStderr = false;  // send the program's error output to /dev/null
  bool wait = true;          // false: start it and do not wait (result 0)
};

// Starts argv[0], looked up on PATH, with the arguments argv. Returns the wait
// status (exit status in bits 8..15, as system() gives it), 0 for a program
// started without waiting, or -1 when it could not be started. Any thread.
int run_program(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

// The working directory, or empty when it cannot be determined.
std::string current_directory();

// The full path of the running executable (/proc/self/exe), or empty.
std::string executable_path();
