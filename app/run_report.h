// What one run of the program did, for machines: the answer of --json (one
// JSON object on standard output at the end of any run) and the plan of
// --dry-run. Filled by the install session, the dry run and the application
// object; written here only. No GTK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/entry_decision.h"
#include "install/install_process_data.h"
#include "platform/wide_string.h"

// One line of a dry run's plan.
struct PlannedEntry {
  EntryAction action = EntryAction::kCopy;
  WString file;        // relative to the templates directory, with "/"
  uint64_t bytes = 0;  // what would be written: the entry's size, 0 for keep
};

struct RunReport {
  int status = 2;  // the process exit status (kExit*)
  bool dryRun = false;
  WString target;          // the templates directory, when one was chosen
  InstallCounts counts;    // what stays done: all 0 but kept after a rollback
  double duration = 0;     // seconds from start to the end of the run
  // Why the run did not install (status 1, 2 or 3): where (an entry
  // relative to the target, the kit, or the target itself) and the reason
  // as the run told it; `code` the worker's error code, 0 when none.
  WString file;
  WString reason;
  uint32_t code = 0;
  std::vector<PlannedEntry> planned;  // dry run only
};

// The word of a status: "installed", "failed", "cannot-start", "cancelled";
// for a dry run "planned" and "would-fail" take the place of the first two.
const char* run_result_word(int status, bool dryRun);

// The JSON object of --json, without a line end: "status", "result",
// "target", "counts" {"copied","replaced","kept","bytes"}, "duration", on
// a failure "file", "reason" (and "code" from the worker), with a dry run
// "dry_run" and "planned" [{"action","file","bytes"}...]. Text is UTF-8;
// a unit that is no valid UTF-16 becomes U+FFFD.
std::string run_report_json(const RunReport& report);

// The dry run's plan as text, one line a file: the action, the bytes, the
// relative name ("copy 1234 sub/a.cfg"); control characters in names are
// shown as "?" so that a line stays one line. UTF-8.
std::string plan_text(const std::vector<PlannedEntry>& planned);

// A short reason for a worker's error code (English, stable: for scripts).
std::string worker_error_reason(uint32_t code);
