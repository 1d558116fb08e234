// The installation without a display: "-S" where no window can be opened.
// It runs what the silent wizard runs (installer_start.h for the kit, the
// checks and the directory; InstallThread and Installer for the work; the
// starter lists recorded after success) and writes every text that a page or
// message box would show to standard error instead, one line each. Nothing
// waits for an answer. No GTK here.
//
// Main thread. The runner owns its kit, shared install state and worker for
// the length of the call; the worker has ended before it returns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/installer_logic.h"
#include "platform/wide_string.h"

// The lines of an unattended run, and on a terminal a progress line that is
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

// Runs one installation from the kit at `kitPath` with the choices of `line`
// (silent is implied) and reports through `report`. Returns kExitInstalled,
// kExitFailed (rolled back), kExitCannotStart (the start was refused; its
// message is the only line), or kExitCancelled.
//
// SIGINT, SIGTERM and SIGHUP do not end the process while it runs (see
// platform/signals.h): before the copy starts they end the run with nothing
// installed; during the copy they cancel it as the Cancel button does, and
// the call returns kExitCancelled once the worker has rolled back. The
// previous handlers are back when it returns.
int runUnattended(const WString& kitPath, const CommandLine& line, ConsoleReport& report);
