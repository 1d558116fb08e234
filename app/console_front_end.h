// The console front end: every text that a page or message box would show
// goes to a stream (standard error) as one line, in the locale's encoding,
// and a terminal also gets a progress line redrawn in place. It asks nothing:
// it only runs silent installations ("-S"), and it needs no library beyond
// the C++ one, so it is there wherever the program starts.
//
// Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/front_end.h"
#include "platform/wide_string.h"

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

  // Standard error of the process; a progress line only on a terminal.
  static ConsoleReport standardError();

  // One line.
  void line(const WString& text);
  // The progress line for the worker's state; drawn again only when it
  // changed. Nothing when not on a terminal.
  void progress(int percent, const WString& text);

 private:
  std::function<void(const std::string&)> write_;
  bool terminal_;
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
