// The application object: reads the command line, chooses the interface
// language, loads the window title and runs the wizard. Main thread only.
#pragma once

#include "app/string_resources.h"
#include "platform/wide_string.h"

class CInstallerApp {
 public:
  // `argv` must outlive the object.
  CInstallerApp(int argc, char** argv);

  // Runs the wizard to its end (or prints the usage for --help).
  void InitInstance();

  // The process exit status of the run: 0 installed, 1 failed and rolled back,
  // 2 could not start, 3 cancelled.
  int exitStatus() const { return exitStatus_; }

  int argc;
  char** argv;
  LangIdType langId;
  WString title;

 private:
  int exitStatus_ = 0;
};
