// The application object: reads the command line, chooses the interface
// language, loads the window title and runs the wizard; where no display can
// be opened, runs a silent installation without any window (unattended.h) or
// says that a display is needed. Main thread only.
#pragma once

#include "app/string_resources.h"
#include "platform/wide_string.h"

class CInstallerApp {
 public:
  // `argv` must outlive the object.
  CInstallerApp(int argc, char** argv);

  // Runs the wizard, or the installation without a display, to its end (or
  // prints the usage for --help).
  void InitInstance();

  // The process exit status of the run: 0 installed, 1 failed and rolled back,
  // 2 could not start (also: no display without -S), 3 cancelled.
  int exitStatus() const { return exitStatus_; }

  int argc;
  char** argv;
  LangIdType langId;
  WString title;

 private:
  int exitStatus_ = 0;
};
