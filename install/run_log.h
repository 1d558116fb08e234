// The log of what runs decided: one line per decision, appended to "log" in
// the state folder (state_directory.h) and, when a person asks for it, to a
// file of their own as well. It answers "what did the program do to my
// files, and when" long after the run.
//
// Lines go out in blocks of whole lines, each block one write to a file
// opened for appending (at the start and end lines, and whenever kBlockBytes have
// gathered), so the lines of two runs at once never mix within a line and a
// kit of many files costs a write per block, not per file:
//
//   <UTC time> <run> start <templates directory>
//   <UTC time> <run> <copy|replace|keep|refuse> <reason> <path relative to it>
//   <UTC time> <run> <restore|remove|keep> <reason> <path>   (an undo, a restore)
//   <UTC time> <run> end <result> <kind>
//
// The time is "2026-12-13T17:53:50Z"; the run a random word of 8 letters or
// digits; the reason a word ("missing", "older", "link", "up-to-date", or
// for a refusal the failure's kind word); the result the word of --json
// ("installed", "failed", "cancelled"), the kind "-" or the failure's kind
// word. Paths come last and are written with "\\", "\n", "\t" and any other
// control byte escaped ("\x1b"), so that a line is a line whatever a name
// holds.
//
// The state folder's log is rotated when it has reached kRotateBytes: it
// becomes "log.1" (replacing the older one), and a new "log" begins. A log
// that cannot be written never fails a run: error() says why, once.
//
// Error style: error() holds the first errno met, 0 while all went well.
// Threads: one thread at a time (the session's before and after the run,
// the worker's during it).
#pragma once

#include <cstdint>
#include <string>

#include "install/entry_decision.h"
#include "install/state_directory.h"
#include "platform/unique_fd.h"

class RunLog {
 public:
  static constexpr uint64_t kRotateBytes = uint64_t(1) << 20;
  static constexpr size_t kBlockBytes = 64 * 1024;

  RunLog() = default;
  ~RunLog() { flush(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens the state folder's log (opened with create; rotated first when it
  // has reached kRotateBytes) and, when `extraPath` is not empty, that file
  // too (created 0600 when missing, appended to, never through a link at
  // its name). The lines go to whichever opened.
  void open(const StateDirectory& state, const std::string& extraPath);
  bool isOpen() const { return log_.valid() || extra_.valid(); }

  void start(const std::string& target);
  void decision(const std::string& relative, EntryAction action, const char* reason);
  // The same for a step of an undo or a restore: "restore" (a file of the
  // history put back) or "remove" (a file the undone run wrote taken away,
  // into the history), or "keep" (left as a person changed it).
  void step(const std::string& relative, const char* action, const char* reason);
  // Ends the run's lines and writes out what has gathered.
  void end(const char* result, const char* kind);
  // Writes out the lines gathered so far.
  void flush();

  // The errno of the first thing that failed (opening, rotating, writing),
  // and the file it concerned; 0 and "" while everything was written.
  int error() const { return error_; }
  const std::string& failedPath() const { return failedPath_; }

  // The run's word in the lines.
  const std::string& run() const { return run_; }

 private:
  void write(const std::string& rest);
  // A line's time and run, and its end (a block written when it is full).
  void startLine();
  void endLine();
  std::string pending_;
  void note(int error, const std::string& path);

  UniqueFd log_;
  UniqueFd extra_;
  std::string logPath_;
  std::string extraPath_;
  std::string run_;
  int error_ = 0;
  std::string failedPath_;
};

// The path of a log line: control bytes and "\\" escaped.
std::string log_escaped(const std::string& path);

// The word of a decision's reason: what stood at the path, as the plan saw
// it ("missing", "older", "link", "up-to-date").
const char* decision_reason(EntryAction action, const FileStatus& existing);
