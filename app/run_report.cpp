#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include "app/installer_logic.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"

namespace {

std::string utf8(const WString& text) { return narrow_utf8(text); }

}  // namespace

const char* run_result_word(int status, bool dryRun) {
  switch (status) {
    case kExitInstalled:
      return dryRun ? "planned" : "installed";
    case kExitFailed:
      return dryRun ? "would-fail" : "failed";
    case kExitCancelled:
      return "cancelled";
    default:
      return "cannot-start";
  }
}

std::string run_report_json(const RunReport& report) {
  nlohmann::ordered_json out;
  out["status"] = report.status;
  out["result"] = run_result_word(report.status, report.dryRun);
  out["target"] = utf8(report.target);
  out["counts"] = {{"copied", report.counts.copied},
                   {"replaced", report.counts.replaced},
                   {"kept", report.counts.kept},
                   {"bytes", report.counts.bytes}};
  out["duration"] = report.duration;
  if (report.status != kExitInstalled) {
    out["file"] = utf8(report.file);
    out["reason"] = utf8(report.reason);
    if (report.code != 0) out["code"] = report.code;
  }
  if (report.dryRun) {
    out["dry_run"] = true;
    nlohmann::ordered_json planned = nlohmann::ordered_json::array();
    for (const PlannedEntry& entry : report.planned) {
      planned.push_back({{"action", entry_action_word(entry.action)}, {"file", utf8(entry.file)},
                         {"bytes", entry.bytes}});
    }
    out["planned"] = std::move(planned);
  }
  // narrow_utf8 never yields invalid UTF-8 from our strings, but a kit's
  // lone surrogate must not make the answer unreadable: replaced, not thrown.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string plan_text(const std::vector<PlannedEntry>& planned) {
  std::string out;
  for (const PlannedEntry& entry : planned) {
    out += entry_action_word(entry.action);
    out += ' ';
    out += std::to_string(entry.bytes);
    out += ' ';
    out += utf8(one_line_text(entry.file));
    out += '\n';
  }
  return out;
}

std::string worker_error_reason(uint32_t code) {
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
