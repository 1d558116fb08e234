// The installation without a display, as one call for the tests: it runs
// the install session (install_session.h) with the console front end
// (console_front_end.h): the same checks, worker, rollback and starter
// record as the window, every text a line on the report. No GTK here. The
// program does not use it (it opens its front end itself, installer_app.cpp);
// it lives in the test-support library, which the program does not link.
//
// Main thread.
#pragma once

#include "app/console_front_end.h"
#include "app/install_session.h"
#include "app/installer_logic.h"
#include "app/run_report.h"
#include "platform/wide_string.h"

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
// `runReport` (may be null) receives what the run did, as InstallSession::run
// fills it. `options` are the session's (a test sets the lock's wait short).
int runUnattended(const WString& kitPath, const CommandLine& line, ConsoleReport& report,
                  RunReport* runReport = nullptr, SessionOptions options = SessionOptions());
