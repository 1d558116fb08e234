// The application object: reads the command line, chooses the interface
// language and the front end (the window where it can open, else the
// console for a silent run) and runs the install session through it; where
// no front end suits the run, says why in one line. Main thread only.
#pragma once

#include "app/installer_logic.h"
#include "app/run_report.h"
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
  // 2 could not start (also: no display or no graphical libraries without
  // -S), 3 cancelled.
  int exitStatus() const { return exitStatus_; }

  int argc;
  char** argv;
  LangIdType langId;
  WString title;

 private:
  // The run after --help and --version: the dry run, which hands its plan
  // to `plan`; --verify, which hands its files to `verified`; or the front
  // end and the install session. Returns the exit status; fills `report`
  // for --json.
  int run(const CommandLine& line, RunReport& report, const PlanSink& plan, const VerifySink& verified,
          OutputBlocks& out);

  int exitStatus_ = 0;
};
