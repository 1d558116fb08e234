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

// Starts argv[0] as run_program does (options.wait does not count) and
// returns its process id without waiting, or -1 when it could not be
// started. Ask program_ended about it; one never asked is left to itself.
int start_program(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

// Whether the program `pid` from start_program has ended, without waiting:
// then `status` is its wait status (as run_program's) and the process is
// gone. False while it runs, and when it cannot be asked (not our child, or
// asked already once it ended).
bool program_ended(int pid, int& status);

// The working directory, or empty when it cannot be determined.
std::string current_directory();

// The full path of the running executable (/proc/self/exe), or empty.
std::string executable_path();
