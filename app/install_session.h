// One installation run, whatever shows it: the kit and its checks, the shared
// state, the worker thread, cancellation (by the person or by SIGINT, SIGTERM
// or SIGHUP), the progress it publishes, the outcome (the exit status), the
// record in the starter file and the description opened on Finish. The pages
// and boxes are the front end's (front_end.h); every decision is made here,
// without a display, so that the window and the console run the same way.
//
// Main thread. The session owns the kit and the worker for the length of
// run(); the worker has ended and the kit's temporary copy is gone before
// run() returns.
#pragma once

#include "app/front_end.h"
#include "app/installer_logic.h"
#include "app/run_report.h"
#include "install/run_lock.h"
#include "platform/signals.h"
#include "platform/wide_string.h"

// How a session behaves beyond what the command line says.
struct SessionOptions {
  // How long the run waits for another run that holds the templates
  // directory before it refuses (tests set it short).
  int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds;
};

class InstallSession {
 public:
  // `signals` (not owned) must be caught already and live past run(): the
  // run ends early when one of them comes.
  InstallSession(WString kitPath, const CommandLine& line, const TerminationSignals& signals,
                 SessionOptions options = SessionOptions());

  // Runs the whole run through the open front end `self` of `ops`: the start
  // checks (a refusal is a box or line, and the end), the welcome and path
  // pages unless silent, the installation, the last page, and Finish.
  // Returns kExitInstalled, kExitFailed (rolled back), kExitCannotStart or
  // kExitCancelled. A termination signal before the copy ends the run with
  // nothing installed (while the kit is being inflated, at once and without
  // a message); during the copy it cancels it as Cancel does. Stale copies
  // of kits that killed runs left behind are removed first. When the
  // directory cannot be recorded in the starter file the run says so
  // (IDS_ERROR_NOTRECORDED, with the file and the reason) and stays
  // installed. An exception (memory exhausted) never leaves run(): it ends
  // with kExitCannotStart while nothing was touched, and once the worker has
  // started with what the worker did (installed, or failed and rolled back),
  // after a box or line that says why.
  //
  // `report` (may be null) receives what the run did for --json: the target,
  // the worker's counts (copied, replaced and bytes 0 after a rollback), and
  // on any other outcome than installed where and why. A front end that
  // cannot ask (the console) also gets one summary line with the counts once
  // the worker has ended.
  int run(const FrontEndOps& ops, void* self, RunReport* report = nullptr);

  // How long a wait for the person or the worker lasts at most: the progress
  // shown is never older than this, and a signal is seen within it.
  static constexpr int kTickMilliseconds = 40;

 private:
  WString kitPath_;
  CommandLine line_;
  const TerminationSignals& signals_;
  SessionOptions options_;
};
