// Recovery of installation runs that ended without finishing (killed, power
// cut, crash): their journals (rollback.h) are found and the templates
// directories put back as they were before those runs.
//
// A run is gone when nobody holds its templates directory's lock
// (run_lock.h). Runs register themselves, one small file each, under
// <state>/qrw5-setup/runs/ (<state> = user_state_directory()) before they
// make their backup directory and remove the file when they are done, so a
// later start finds an interrupted run whichever directory it targets.
//
// Display-free; main thread at start-up, or the worker inside Rollback::start.
#pragma once

#include <string>
#include <vector>

#include "platform/wide_string.h"

struct RecoveryReport {
  WString directory;       // the templates directory put back
  size_t restored = 0;     // user's files moved back
  size_t removed = 0;      // files and directories of the dead run removed
  bool complete = true;    // false: a backup could not go back and was kept
};

// Recovers every journal of a dead run in the templates directory `dir`.
// Takes the directory's lock without waiting: while a live run holds it
// nothing is touched and nothing is reported.
std::vector<RecoveryReport> recover_templates_directory(const WString& dir);

// The same for the directory whose lock the caller holds already.
std::vector<RecoveryReport> recover_locked_directory(const WString& dir);

// Recovers every registered run that is not alive, whatever directory it
// installed into, and drops its registry entry (also for runs that left
// nothing to undo). One report per directory where something was undone.
std::vector<RecoveryReport> recover_interrupted_runs();

// The registry of running installs. register_run writes (atomically) an
// entry naming the templates directory and its times (put back should the
// run die before its journal holds them) and returns its path, or "" when the
// registry cannot be written (the run goes on: recovery then finds its
// journal only when that directory is targeted again).
std::string register_run(const std::string& targetDir);
void unregister_run(const std::string& entry);

// The registry directory (no trailing "/"), or "" when there is no state
// directory.
std::string run_registry_directory();
