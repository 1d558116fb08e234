// --dry-run: what a run would do, entry by entry, without doing any of it.
// It reads the kit (inflated into the temporary directory and removed again)
// and the templates directory, and makes nothing: no directory, no starter
// file, no journal. It never opens the window: it is an answer for the
// console and for scripts. No GTK.
//
// Main thread.
#pragma once

#include "app/console_front_end.h"
#include "app/installer_logic.h"
#include "app/run_report.h"
#include "platform/wide_string.h"

// Plans a run from the kit at `kitPath` into the directory that a silent run
// with `line` would take (the proposed one, or -D), with the run's own
// planner (install/install_plan.h) over the directory as the recovery of
// this user's dead runs would leave it (preview_recovery: each run whose
// undoing reaches into it is named on `console`, and
// report.recoveryPending says there is one), and hands every entry to
// `plan` as soon as it is decided: the plan is never held whole. Fills
// `report` (target, the counts the entries handed over add up to) and
// returns the status the real run would have:
// kExitCannotStart for the refusals of the start (the state folder, the kit,
// the target and its space; the refusal's text goes to `console` as one
// line, as a run without a display says it); kExitFailed when an entry would
// be refused (the real run's reason in `report`); kExitCancelled when SIGINT,
// SIGTERM or SIGHUP came while the kit was read or the plan made (the plan
// stops there: what was handed over stays handed over, and the counts are
// its counts); else kExitInstalled. Makes and changes nothing (the kit's
// temporary copy comes and goes, and a temporary directory inside the target
// gets its times back). Prints no plan: `plan` chooses lines or JSON.
int runDryRun(const WString& kitPath, const CommandLine& line, ConsoleReport& console, RunReport& report,
              const PlanSink& plan);
