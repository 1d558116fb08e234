/*
 * Writes a RunReport as JSON and as plain text lines. A plain run's answer is one ordered_json
 * object from outcome_fields. Dry runs and --verify stream instead: PlanJson and VerifyJson write
 * the object's head when built, add one dumped item per entry through OutputBlocks, and on finish
 * append the closing fields by turning that tail object's "{" into a comma after the array.
 * OutputBlocks holds text until about kBlockSize bytes, then passes the block to its writer.
 * run_report_json drives the streaming classes with a string writer, so both forms give the same
 * bytes.
 */
#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

#include "app/installer_logic.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"

namespace {

std::string utf8(const WString& text) { return narrow_utf8(text); }

// narrow_utf8 never yields invalid UTF-8 from our strings, but a kit's lone
// surrogate must not make the answer unreadable: replaced, not thrown.
std::string dumped(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Every field of the answer but a dry run's "dry_run" and "planned"; with
// `opening`, the answer's first field, "version", first (a dry run's object
// opened with it before its plan).
nlohmann::ordered_json outcome_fields(const RunReport& report, bool opening) {
  // ordered_json keeps insertion order, so fields appear in the order they are assigned here.
  nlohmann::ordered_json out;
  if (opening) out["version"] = kAnswerVersion;
  out["status"] = report.status;
  out["result"] = run_result_word(report.status, report.dryRun);
  out["target"] = utf8(report.target);
  out["counts"] = {{"copied", report.counts.copied},
                   {"replaced", report.counts.replaced},
                   {"kept", report.counts.kept},
                   {"bytes", report.counts.bytes}};
  out["duration"] = report.duration;
  // Only a dry run carries recovery_pending.
  if (report.dryRun) out["recovery_pending"] = report.recoveryPending;
  if (report.status != kExitInstalled) {
    // Always set here: status 0 is excluded above, and status 1 maps to "install-failed".
    if (const char* error = error_identifier(report.status, report.kind, "install-failed")) out["error"] = error;
    out["file"] = utf8(report.file);
    out["reason"] = utf8(report.reason);
    if (!report.kind.empty()) out["kind"] = report.kind;
    if (report.error != 0) out["errno"] = errno_name(report.error);
    if (report.code != 0) out["code"] = report.code;
  }
  // Last, so that the answer's earlier bytes stay as they were.
  if (!report.record.empty()) {
    out["record"] = report.record;
    // record_errno only appears together with a record word.
    if (report.recordError != 0) out["record_errno"] = errno_name(report.recordError);
  }
  if (!report.changed.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunReport::Changed& one : report.changed) {
      list.push_back({{"file", utf8(widen_lib(one.file))}, {"change", one.change},
                      {"action", entry_action_word(one.action)}});
    }
    out["changed_by_user"] = list;
  }
  // Zero means none, so the field is left out.
  if (report.generation != 0) out["generation"] = report.generation;
  if (report.generationsDropped != 0) out["history_dropped"] = report.generationsDropped;
  if (report.logError != 0) {
    // All three log fields appear together, only when the log could not be written.
    out["log"] = "not-written";
    out["log_file"] = utf8(report.logFailed);
    out["log_errno"] = errno_name(report.logError);
  }
  if (!report.keptIn.empty()) out["kept_in"] = utf8(report.keptIn);
  return out;
}

// The fields of --verify's answer that follow its array of files.
nlohmann::ordered_json verify_fields(const RunReport& report) {
  // No "version" here: VerifyJson's head already wrote it.
  nlohmann::ordered_json out;
  out["status"] = report.status;
  out["result"] = verify_result_word(report.status);
  out["target"] = utf8(report.target);
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  // One key per state from 0 to kVerifyStateCount-1, in the enum's order, so every state appears,
  // even with a count of 0.
  for (size_t i = 0; i < kVerifyStateCount; ++i) {
    counts[verify_state_word(static_cast<VerifyState>(i))] = report.verifyCounts[i];
  }
  out["counts"] = counts;
  if (!report.record.empty()) out["record"] = report.record;
  if (!report.kit.empty()) out["kit"] = report.kit;
  out["duration"] = report.duration;
  // A difference is no failure: its files say all there is to say.
  if (report.status != kExitInstalled && report.status != kExitFailed) {
    // Passing nullptr for status 1 cannot matter, since that status is excluded above.
    if (const char* error = error_identifier(report.status, report.kind, nullptr)) out["error"] = error;
    out["file"] = utf8(report.file);
    out["reason"] = utf8(report.reason);
    if (!report.kind.empty()) out["kind"] = report.kind;
    if (report.error != 0) out["errno"] = errno_name(report.error);
  }
  return out;
}

}  // namespace

const char* refusal_kind(const char* key) {
  static const struct {
    const char* key;
    const char* kind;
  } kKinds[] = {
      {"IDS_ERROR_NOSOURCE", "no-kit"},          {"IDS_ERROR_DAMAGEDSOURCE", "damaged-kit"},
      {"IDS_ERROR_NOSPACE", "no-space"},         {"IDS_ERROR_BADHOME", "bad-home"},
      {"IDS_SETUP_EMPTYTARGET", "empty-target"}, {"IDS_ERROR_RELATIVETARGET", "relative-target"},
      {"IDS_ERROR_BUSY", "busy"},                {"IDS_ERROR_STATEDIR", "state-folder"},
      {"IDS_ERROR_BADARG", "bad-argument"},      {"IDS_ERROR_NODISPLAY", "no-display"},
      {"IDS_CANCELLED_FINISH", "cancelled"},
      {"IDS_ERROR_NOCHECKSUM", "no-checksum"},   {"IDS_ERROR_CHECKSUMMISMATCH", "checksum-mismatch"},
  };
  // A linear search. A null key skips every compare and, like an unknown key, gives
  // "cannot-start".
  for (const auto& one : kKinds) {
    if (key != nullptr && std::strcmp(key, one.key) == 0) return one.kind;
  }
  return "cannot-start";
}

const char* error_identifier(int status, const std::string& kind, const char* failed) {
  // Statuses 0, 1 and 3 decide without `kind`; status 2 and any other value go to the table. For
  // example, status 2 with kind "relative-target" gives "bad-target", and an unlisted kind gives
  // "cannot-start".
  switch (status) {
    case kExitInstalled:
      return nullptr;
    case kExitFailed:
      return failed;
    case kExitCancelled:
      return "cancelled";
    default:
      break;
  }
  // The one table from the words of the refusals to the identifiers:
  // several words that tell a person more are one thing for a script.
  static const struct {
    const char* kind;
    const char* error;
  } kErrors[] = {
      {"bad-argument", "bad-argument"},
      {"bad-path", "bad-argument"},  // --restore FILE outside the directory
      {"no-kit", "no-kit"},
      {"damaged-kit", "kit-damaged"},
      {"no-checksum", "checksum-missing"},
      {"checksum-mismatch", "checksum-mismatch"},
      {"busy", "busy"},
      {"no-space", "no-space"},
      {"empty-target", "bad-target"},
      {"relative-target", "bad-target"},
      {"no-target", "bad-target"},  // not there, no directory, or unreadable
      {"bad-home", "bad-home"},
      {"state-folder", "state-folder"},
      {"no-display", "no-display"},
      {"no-memory", "no-memory"},
      {"nothing-to-compare", "nothing-to-compare"},
      {"no-history", "no-history"},
      {"nothing-to-undo", "nothing-to-undo"},
      {"no-generation", "no-generation"},
      {"not-in-history", "not-in-history"},
  };
  for (const auto& one : kErrors) {
    if (kind == one.kind) return one.error;
  }
  return "cannot-start";
}

WString reported_target(const WString& given, const WString& home) {
  // The refusal reason is ignored: an unusable `given` comes back empty and stays empty.
  TargetRefusal why = TargetRefusal::kNone;
  WString target = absoluteTargetDir(given, home, why);
  // Trims one trailing slash only when something precedes it: "/home/a/" becomes "/home/a", while
  // "/" stays.
  if (target.size() > 1 && target.back() == u'/') target.pop_back();
  return target;
}

std::string help_json(const std::string& usage) {
  nlohmann::ordered_json out;
  out["version"] = kAnswerVersion;
  out["help"] = usage;
  return dumped(out);
}

std::string version_json() {
  nlohmann::ordered_json out;
  out["version"] = kAnswerVersion;
  out["program"] = "qrw5-setup";
  out["program_version"] = QRW5_VERSION;
  return dumped(out);
}

const char* run_result_word(int status, bool dryRun) {
  switch (status) {
    case kExitInstalled:
      return dryRun ? "planned" : "installed";
    case kExitFailed:
      return dryRun ? "would-fail" : "failed";
    case kExitCancelled:
      return "cancelled";
    default:
      // Any status other than 0, 1 and 3 reads as cannot-start.
      return "cannot-start";
  }
}

const char* verify_result_word(int status) {
  switch (status) {
    case kExitInstalled:
      return "verified";
    case kExitFailed:
      return "differs";
    case kExitCancelled:
      return "cancelled";
    default:
      return "cannot-verify";
  }
}

std::string run_report_json(const RunReport& report) {
  // A plain run is one object with "version" first; everything else streams.
  if (!report.dryRun && !report.verify) return dumped(outcome_fields(report, true));
  std::string answer;
  {
    // The writer always accepts, so nothing is ever refused. The inner scope ends OutputBlocks,
    // flushing it, before the answer is trimmed.
    OutputBlocks out([&answer](const std::string& text) {
      answer += text;
      return true;
    });
    if (report.verify) {
      VerifyJson(out).finish(report);
    } else {
      PlanJson(out).finish(report);
    }
  }
  // finish always ends with "\n", so the answer is non-empty and its last byte is the line end.
  answer.pop_back();  // the line end
  return answer;
}

OutputBlocks::OutputBlocks(std::function<bool(const std::string&)> write) : write_(std::move(write)) {
  // Reserving one block spares reallocations while text builds up to the first flush.
  held_.reserve(kBlockSize);
}

OutputBlocks::~OutputBlocks() { flush(); }

void OutputBlocks::append(const std::string& text) {
  // After a refusal, text is dropped. Otherwise a block goes out once it reaches kBlockSize, so it
  // can exceed that by the last append: 65530 bytes held plus 10 go out as 65540.
  if (refused_) return;
  held_ += text;
  if (held_.size() >= kBlockSize) flush();
}

void OutputBlocks::flush() {
  // held_ is cleared even after a refusal, so memory does not grow while the run continues.
  if (!refused_ && !held_.empty()) refused_ = !write_(held_);
  held_.clear();
}

PlanJson::PlanJson(OutputBlocks& out) : out_(out) {
  // Opens both the object and the "planned" array; every entry and finish write inside them.
  out_.append(R"({"version":)" + std::to_string(kAnswerVersion) + R"(,"dry_run":true,"planned":[)");
}

void PlanJson::add(const PlannedEntry& entry) {
  nlohmann::ordered_json item = {
      {"action", entry_action_word(entry.action)}, {"file", utf8(entry.file)}, {"bytes", entry.bytes}};
  // changed_by_user is only present for a file a person changed.
  if (!entry.change.empty()) item["changed_by_user"] = entry.change;
  // A comma goes before every entry but the first, so the array never gets a trailing comma.
  out_.append((anyEntry_ ? "," : "") + dumped(item));
  anyEntry_ = true;
}

void PlanJson::finish(const RunReport& report) {
  // The fields come dumped as an object of their own, never empty ("status"
  // is always there): a comma after the array takes the place of its brace.
  std::string rest = dumped(outcome_fields(report, false));
  // For example, {"status":0,...} becomes ,"status":0,...} and follows "]", closing the object the
  // constructor opened.
  rest[0] = ',';
  out_.append("]" + rest + "\n");
  // Flushes so the whole answer is passed on before the caller goes on; the destructor's flush
  // then finds nothing held.
  out_.flush();
}

VerifyJson::VerifyJson(OutputBlocks& out) : out_(out) {
  out_.append(R"({"version":)" + std::to_string(kAnswerVersion) + R"(,"verify":true,"files":[)");
}

void VerifyJson::add(const VerifiedEntry& entry) {
  nlohmann::ordered_json item = {{"state", verify_state_word(entry.state)},
                                 {"file", utf8(entry.file)},
                                 {"recorded", entry.recorded},
                                 {"kit", entry.inKit},
                                 {"changed", entry.changed},
                                 {"outdated", entry.outdated}};
  // errno is only present when the file could not be read.
  if (entry.error != 0) item["errno"] = errno_name(entry.error);
  out_.append((anyEntry_ ? "," : "") + dumped(item));
  anyEntry_ = true;
}

void VerifyJson::finish(const RunReport& report) {
  std::string rest = dumped(verify_fields(report));
  // The same splice as PlanJson::finish: the tail's "{" becomes the comma after the array.
  rest[0] = ',';
  out_.append("]" + rest + "\n");
  out_.flush();
}

std::string verify_line(const VerifiedEntry& entry) {
  std::string line = verify_state_word(entry.state);
  line += ' ';
  line += utf8(one_line_text(entry.file));
  line += '\n';
  return line;
}

std::string plan_line(const PlannedEntry& entry) {
  std::string line = entry_action_word(entry.action);
  line += ' ';
  line += std::to_string(entry.bytes);
  line += ' ';
  line += utf8(one_line_text(entry.file));
  line += '\n';
  return line;
}

std::string worker_error_reason(uint32_t code) {
  // Unknown codes are shown in decimal, e.g. 1234 gives "error 1234".
  switch (code) {
    case kErrorFileNotFound:
      return "file not found";
    case kErrorPathNotFound:
      return "path not found";
    case kErrorInvalidHandle:
      return "invalid handle";
    case kErrorNotEnoughMemory:
      return "not enough memory";
    case kErrorInvalidData:
      return "invalid data: a damaged kit, or something in the way of a template (a directory, FIFO or "
             "device where the file goes, or a file where one of its directories must be)";
    case kErrorInvalidParameter:
      return "the system refused the operation (no permission, a read-only or full file system, "
             "or something else in the way)";
    case kErrorDiskFull:
      return "disk full";
    case kErrorAlreadyExists:
      return "already exists";
    case kErrorCannotWrite:
      return "cannot write";
    case kErrorCancelled:
      return "cancelled";
    default:
      return "error " + std::to_string(code);
  }
}
