// --history, --undo and --restore: the templates directory's history
// (install/history.h) listed, or put back (install/undo.h), at a console,
// never in a window. No GTK.
//
// The directory is the one a silent run with the same line would take (-D,
// or the proposed one). --history changes nothing anywhere. --undo and
// --restore first undo this user's dead runs (as an installation does),
// then take the directory's lock and run as a journaled run of their own.
//
// Standard output gets one line a file, "restore PATH", "remove PATH" or
// "keep PATH" (changed since: left as it is), or for --history one line a
// generation:
//   NUMBER DATE KIND STANDING kept=N written=N[ PRODUCT]
// (DATE in UTC as 2026-12-13T17:53:50Z, KIND "install", "restore" or
// "undo-of-N", STANDING "standing" or "undone", PRODUCT the kit's product
// name as UTF-8, possibly empty). With --json, one JSON object instead.
// Sentences for a person go to standard error.
//
// Exit status: 0 done (every file put back; the list printed); 1 an undo
// that left files a person changed since (listed as "keep"), or a run that
// failed and was rolled back; 2 refused (no history, nothing left to undo,
// no such generation, a file no generation holds, a bad path, a state
// folder or directory that cannot be used, another run busy); 3 stopped by
// a signal and rolled back.
//
// Main thread.
#pragma once

#include "app/console_front_end.h"
#include "app/installer_logic.h"
#include "app/run_report.h"
#include "platform/signals.h"

// Runs the mode `line` asks for (line.history, line.undo or line.restore),
// writing its lines (or, with line.json, nothing: report.answer holds the
// answer) through `out`, its sentences through `console`.
int runHistoryMode(const CommandLine& line, ConsoleReport& console, RunReport& report,
                   const std::function<void(const std::string&)>& out, const TerminationSignals& signals);
