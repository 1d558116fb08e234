// The console front end: every text that a page or message box would show
// goes to a stream (standard error) as one line, in the locale's encoding,
// and a terminal also gets a progress line redrawn in place. It asks nothing:
// it only runs silent installations ("-S"), and it needs no library beyond
// the C++ one, so it is there wherever the program starts.
//
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/front_end.h"
#include "platform/wide_string.h"

// At most one call in `intervalMs` is let through: the first always, then
// the first at least `intervalMs` after the last one let through. The clock
// is the caller's (milliseconds, never going back), so tests need no sleeps.
class RateLimiter {
 public:
  explicit RateLimiter(int64_t intervalMs) : interval_(intervalMs) {}
  bool allow(int64_t nowMs);

 private:
  int64_t interval_;
  bool any_ = false;
  int64_t last_ = 0;
};

// How progress is shown.
enum class ProgressStyle {
  kNone,     // not at all: the lines only
  kInPlace,  // a terminal: one line redrawn in place
  kLines,    // a log (standard error is a file or a pipe): plain lines, at
             // most one a second, no carriage returns
};

// The lines of a run on the console, and on a terminal a progress line that is
// redrawn in place ("\r") and ended with a line feed before the next line.
// Control characters of the texts (a hostile kit's entry names) are shown as
// "?", so that nothing reaches the terminal as a command. Text is converted
// with narrow_console (the locale's encoding).
class ConsoleReport {
 public:
  // `write` takes the bytes; `terminal` allows the progress line, which
  // stays within `columns` (0: 80) minus one, so that it never wraps.
  ConsoleReport(std::function<void(const std::string&)> write, bool terminal, int columns);
  // With the progress shown as `style`; `nowMs` the clock of the rate limit
  // of kLines (milliseconds; null: the monotonic clock).
  ConsoleReport(std::function<void(const std::string&)> write, ProgressStyle style, int columns,
                std::function<int64_t()> nowMs = nullptr);

  // Standard error of the process; progress in place on a terminal, else as
  // plain lines at most one a second.
  static ConsoleReport standardError();

  // The interval of progress lines in a log.
  static constexpr int64_t kProgressLineIntervalMs = 1000;

  // One line.
  void line(const WString& text);
  // The progress for the worker's state; drawn again only when it changed.
  // As a plain line ("  7% File 3 of 40: sub/a.cfg") with kLines, when the
  // rate allows.
  void progress(int percent, const WString& text);

 private:
  std::function<void(const std::string&)> write_;
  ProgressStyle style_;
  std::function<int64_t()> nowMs_;
  RateLimiter limiter_{kProgressLineIntervalMs};
  size_t width_;
  bool progressShown_ = false;
  size_t progressLength_ = 0;
  int lastPercent_ = -1;
  WString lastText_;
};

// The progress line's text within `width` characters: the percent right
// aligned in three places, "% ", then `text`; a text too long loses its
// beginning to "..." (a file's name is at its end).
WString progressLine(int percent, const WString& text, size_t width);

// The console front end's operations; open() makes one on standard error.
const FrontEndOps& console_front_end();

// A console front end on a report. Pass it as `self` to the operations of
// console_front_end(); close() is only for the ones that open() made.
class ConsoleFrontEnd {
 public:
  // On `report` (not owned; it must outlive the object), for callers that
  // choose where the lines go.
  explicit ConsoleFrontEnd(ConsoleReport& report) : report_(report) {}
  // On a report of its own.
  explicit ConsoleFrontEnd(std::unique_ptr<ConsoleReport> report) : owned_(std::move(report)), report_(*owned_) {}
  ConsoleReport& report() { return report_; }

 private:
  std::unique_ptr<ConsoleReport> owned_;
  ConsoleReport& report_;
};
