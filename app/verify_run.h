// --verify: the templates directory against its install record and the kit
// beside the program, one line a file, changing nothing anywhere: no
// directory or state folder made, no lock taken, no recovery made, no kit
// inflated (only its entry table is read), and no time moved where the
// system lets this process read without (install/verify.h). It never opens
// the window. No GTK.
//
// Main thread.
#pragma once

#include "app/console_front_end.h"
#include "app/installer_logic.h"
#include "app/run_report.h"
#include "platform/wide_string.h"

// Compares the directory that a silent run with `line` would take (the
// proposed one, or -D) with its install record and the kit at `kitPath`
// (when there is a file there), and hands every file to `sink` as soon as
// it is decided. What it compares with, and what it cannot use, goes to
// `console` as lines: a record that is missing (with a kit), damaged or of
// a newer version, a kit that cannot be read; each is left out and the
// other is used alone. Fills `report` (target, counts per state, record,
// kit; on a refusal or a stop file, reason, kind) and returns:
//   kExitInstalled   every file is ok;
//   kExitFailed      at least one is not;
//   kExitCannotStart nothing could be compared: no home, a state folder
//                    that cannot be used, an empty or relative target, a
//                    directory that cannot be read, a directory another run
//                    is installing into, or neither a usable record nor a
//                    kit;
//   kExitCancelled   SIGINT, SIGTERM or SIGHUP came: the files handed over
//                    stay handed over, and no more follow.
int runVerify(const WString& kitPath, const CommandLine& line, ConsoleReport& console, RunReport& report,
              const VerifySink& sink);
