// What one run of the program did, for machines: the answer of --json (one
// JSON object on standard output, at the end of any run; a dry run's begins
// while it plans) and the plan of --dry-run. Filled by the install session,
// the dry run and the application object; written here only. No GTK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "install/entry_decision.h"
#include "install/install_process_data.h"
#include "install/verify.h"
#include "platform/wide_string.h"

// One line of a dry run's plan.
struct PlannedEntry {
  EntryAction action = EntryAction::kCopy;
  WString file;        // relative to the templates directory, with "/"
  uint64_t bytes = 0;  // what would be written: the entry's size, 0 for keep
  // What a person did to the file since the last recorded run
  // (user_change_word), or "".
  std::string change{};
};

// Where a dry run's plan goes, an entry at a time as each is decided, in the
// kit's order.
using PlanSink = std::function<void(const PlannedEntry&)>;

// One line of --verify: a file of the templates directory and its state.
struct VerifiedEntry {
  VerifyState state = VerifyState::kOk;
  WString file;           // relative to the templates directory, with "/"
  bool recorded = false;  // the install record has it
  bool inKit = false;     // the kit has it
  bool changed = false;   // its bytes are not the recorded ones
  bool outdated = false;  // the kit's file is newer
  int error = 0;          // unreadable: the errno
};

// Where --verify's files go, one at a time as each is decided.
using VerifySink = std::function<void(const VerifiedEntry&)>;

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
  // The same for scripts: what kind of failure (failure_kind_word, or the
  // word of a refusal of the start: refusal_kind), and the errno behind it
  // (0 when none).
  std::string kind;
  int error = 0;
  // The templates directory's install record after an installed run:
  // "written", "rebuilt" (the one found was damaged or of a newer
  // version), or "not-written" with the errno that kept it; empty when the
  // run installed nothing.
  std::string record;
  int recordError = 0;
  // Where the run's log could not be written and why (errno); "" and 0
  // when it was.
  WString logFailed;
  int logError = 0;
  // A run rolled back that could not put back every file of the person's:
  // the folder that keeps them; empty when everything went back.
  WString keptIn;
  // The files a person changed since the last recorded run: the file
  // (relative), the change's word and the run's action, in the kit's order.
  struct Changed {
    std::string file;
    std::string change;
    EntryAction action = EntryAction::kKeep;
  };
  std::vector<Changed> changed;
  // --verify: how many files are in each state (VerifyState's order), and
  // what it compared with: `record` then says "read", "missing", "damaged"
  // or "newer", and `kit` "read", "none" (no kit beside the program) or
  // "unreadable".
  bool verify = false;
  uint64_t verifyCounts[kVerifyStateCount] = {};
  std::string kit;
  // A dry run's: a dead run of this user is to be undone first, and the
  // plan is made on the directory as that will leave it.
  bool recoveryPending = false;
  // An installed run's generation in the history (0: none) and how many
  // old generations it dropped.
  unsigned generation = 0;
  size_t generationsDropped = 0;
  // The whole answer of a mode that makes its own (--history, --undo,
  // --restore): run_report_json is not asked then.
  std::string answer;
};

// The form of every --json answer, "version" first in each: it goes up when
// a field a script may rely on goes or changes its meaning, never for a
// field added. docs/qrw5-setup.schema.json describes the form.
constexpr int kAnswerVersion = 1;

// The stable word for a refusal of the start (its string key): "no-kit",
// "damaged-kit", "no-space", "bad-home", "empty-target", "relative-target",
// "busy", "state-folder", "bad-argument", "no-display", "cancelled";
// "cannot-start" for any other.
const char* refusal_kind(const char* key);

// "error" of an answer: the one identifier a script branches on, whatever
// the language of "reason". For status 2 the refusal of `kind` (a word of
// refusal_kind, or a look's or the history's own: "no-target",
// "nothing-to-compare", "no-history", ...): "bad-argument", "no-kit",
// "kit-damaged", "checksum-missing", "checksum-mismatch", "busy",
// "no-space", "bad-target", "bad-home", "state-folder", "no-display",
// "no-memory", "nothing-to-compare", "no-history", "nothing-to-undo",
// "no-generation", "not-in-history", else "cannot-start"; for status 3
// "cancelled"; for status 1 `failed` (the mode's word: "install-failed",
// "undo-failed", "partial", ...; nullptr where status 1 is no failure, as
// --verify's "differs"); nullptr for status 0. "kind" keeps the detail.
const char* error_identifier(int status, const std::string& kind, const char* failed);

// The templates directory as an answer names it: `given` made a full path
// as a run takes it (absoluteTargetDir, "~" being `home`), without a final
// "/" ("/" itself stays); empty when `given` names no place (empty, blank,
// or not a full path).
WString reported_target(const WString& given, const WString& home);

// The answers of --help and --version with --json, without a line end:
// {"version":1,"help":USAGE} with the usage text (UTF-8) as --help prints
// it, and {"version":1,"program":"qrw5-setup","program_version":"1.0.0"}.
std::string help_json(const std::string& usage);
std::string version_json();

// The word of a status: "installed", "failed", "cannot-start", "cancelled";
// for a dry run "planned" and "would-fail" take the place of the first two.
const char* run_result_word(int status, bool dryRun);

// The word of --verify's status: "verified" (0), "differs" (1),
// "cannot-verify" (2), "cancelled" (3).
const char* verify_result_word(int status);

// The JSON object of --json, without a line end: "version", "status",
// "result", "target", "counts" {"copied","replaced","kept","bytes"},
// "duration", on a failure "error" (error_identifier), "file", "reason",
// "kind" (a stable word, the detail) and, where a system
// call failed, "errno" (its name, "ENOTDIR"), and "code" from the worker (the
// Win32-numbered code, kept for scripts written against it). Text is UTF-8;
// a unit that is no valid UTF-16 becomes U+FFFD. A dry run's answer is
// PlanJson's; given one, this is that answer with nothing planned.
std::string run_report_json(const RunReport& report);

// Text for standard output, gathered into blocks so that a plan of a million
// lines is a few hundred writes rather than a million. `write` passes one
// block on and says whether it was taken; after the first refusal (a reader
// that went away) nothing more is passed on, and the plan still goes to its
// end: its status is the answer that counts. Whatever is still held goes out
// with flush(), or when the object ends.
class OutputBlocks {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  explicit OutputBlocks(std::function<bool(const std::string&)> write);
  ~OutputBlocks();
  OutputBlocks(const OutputBlocks&) = delete;
  OutputBlocks& operator=(const OutputBlocks&) = delete;

  void append(const std::string& text);
  void flush();

 private:
  std::function<bool(const std::string&)> write_;
  std::string held_;
  bool refused_ = false;
};

// A dry run's --json answer, written while the plan is made, so that a plan
// of any length takes the memory of one entry: the object opens with
// "version", "dry_run" and "planned", each entry goes out as it is decided, and the
// fields known only at the end ("status" and the rest, as in
// run_report_json) follow the array. Their order differs from a run's;
// JSON gives it no meaning.
class PlanJson {
 public:
  // Writes the head of the object at once.
  explicit PlanJson(OutputBlocks& out);

  void add(const PlannedEntry& entry);
  // Closes the array and the object and ends the line; once, at the end.
  void finish(const RunReport& report);

 private:
  OutputBlocks& out_;
  bool anyEntry_ = false;
};

// --verify's --json answer, written while the files are compared, as
// PlanJson writes a plan: the object opens with "version", "verify" and "files", each
// file goes out as it is decided ("state", "file", "recorded", "kit",
// "changed", "outdated", "errno" when unreadable), and "status", "result",
// "target", "counts" (one per state), "record", "kit", "duration" and, when
// it could not verify or was cancelled, "error", "file", "reason", "kind"
// and "errno" follow the array.
class VerifyJson {
 public:
  explicit VerifyJson(OutputBlocks& out);

  void add(const VerifiedEntry& entry);
  void finish(const RunReport& report);

 private:
  OutputBlocks& out_;
  bool anyEntry_ = false;
};

// One line of --verify as text: the state, the relative name and a line end
// ("changed sub/a.cfg\n"), control characters shown as "?" as plan_line
// shows them. UTF-8.
std::string verify_line(const VerifiedEntry& entry);

// One line of the dry run's plan as text: the action, the bytes, the
// relative name and a line end ("copy 1234 sub/a.cfg\n"); control characters
// in names are shown as "?" so that a line stays one line. UTF-8.
std::string plan_line(const PlannedEntry& entry);

// A short reason for a worker's error code (English, stable: for scripts).
std::string worker_error_reason(uint32_t code);
