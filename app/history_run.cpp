/*
 * Runs the console modes that list, undo or restore a templates directory's history, building a
 * JSON answer beside the console output. runHistoryMode makes a Mode whose run() first settles the
 * directory as a silent install would, then calls list() or change(). Each outcome ends in
 * finish(), which sets the status in both the report and the answer; refuse() first records the
 * reason, file, kind and errno. Lines for standard output go through print, which writes nothing
 * with --json, while sentences for a person go to the console report.
 */
#include "app/history_run.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>

#include "app/installer_start.h"
#include "app/recovery_notes.h"
#include "app/string_resources.h"
#include "install/engine.h"
#include "install/history.h"
#include "install/undo.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/text_utils.h"

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const WString& text) { return narrow_utf8(text); }

// One line with no indentation and non-ASCII left as it is; bytes that are not valid UTF-8 are
// replaced instead of throwing, and the newline ends the answer as a line.
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// An ISO 8601 UTC stamp, e.g. 0 gives 1970-01-01T00:00:00Z; the buffer starts as "-", so a time
// gmtime_r cannot break down prints "-".
std::string utc(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts;
  char text[32] = "-";
  if (gmtime_r(&when, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

WString number_text(uint64_t value) { return widen_utf8(std::to_string(value)); }

// A path below the templates directory as a person reads it.
WString shown(const std::string& relative) { return display_path(relative); }

// The word a step's line and its JSON entry use; kRestored and any value the switch does not name
// give "restore".
const char* did_word(install::HistoryStepResult::Did did) {
  switch (did) {
    case install::HistoryStepResult::Did::kRemoved:
      return "remove";
    case install::HistoryStepResult::Did::kLeftChanged:
      return "keep";
    case install::HistoryStepResult::Did::kRestored:
      break;
  }
  return "restore";
}

// For the printed line only: an undo names the generation it undoes, e.g. undoes 4 gives
// "undo-of-4", while the JSON keeps the kind word and a separate "undoes" field.
std::string kind_text(const Generation& generation) {
  if (!generation.readable) return "unreadable";
  if (generation.kind == GenerationKind::kUndo) return "undo-of-" + std::to_string(generation.undoes);
  return generation_kind_word(generation.kind);
}

// One run of a history mode; answer_ collects the JSON in insertion order, and the references must
// outlive it, as they do inside runHistoryMode.
class Mode {
 public:
  Mode(const CommandLine& line, ConsoleReport& console, RunReport& report,
       const std::function<void(const std::string&)>& out, const TerminationSignals& signals)
      : line_(line), console_(console), report_(report), out_(out), signals_(signals) {}

  // "status" is placed second, right after "version", so ordered_json keeps it near the top;
  // finish overwrites the 2 with the real status.
  int run() {
    answer_["version"] = kAnswerVersion;
    answer_["status"] = 2;
    if (line_.history) answer_["history"] = true;
    if (line_.undo) answer_["undo"] = true;
    if (line_.restore) answer_["restore"] = true;
    // Named from the start when given, so that a refusal says which.
    answer_["target"] = line_.targetGiven ? utf8(reported_target(line_.targetDir, home_dir())) : std::string();
    // Without a home directory nothing is settled, and the refusal names the start's empty target.
    if (home_dir().empty()) {
      return refuse(refusalText("IDS_ERROR_BADHOME", start_), refusalSubject("IDS_ERROR_BADHOME", start_),
                    refusal_kind("IDS_ERROR_BADHOME"));
    }
    // The directory is proposed and settled exactly as a silent run with this line would do it,
    // asking nothing.
    CommandLine silentLine = line_;
    silentLine.silent = true;
    if (line_.targetGiven) {
      start_.targetDir = line_.targetDir;
    } else {
      proposeTarget(silentLine, start_, line_.history);
    }
    // A non-null result is a refusal key, turned into the text, subject and kind of the refusal.
    if (const char* refusal = settleTarget(silentLine, start_)) {
      return refuse(refusalText(refusal, start_), refusalSubject(refusal, start_), refusal_kind(refusal));
    }
    // The settled directory replaces the one recorded from the command line, in both the report
    // and the answer.
    report_.target = start_.target.text();
    answer_["target"] = utf8(report_.target);
    if (line_.history) return list();
    return change();
  }

 private:
  // The JSON text is produced only with --json; otherwise report_.answer stays as it was.
  int finish(int status, const char* result) {
    report_.status = status;
    answer_["status"] = status;
    answer_["result"] = result;
    if (line_.json) {
      report_.answer = dumped(answer_);
    }
    return status;
  }

  // The errno field appears only for a nonzero error; every refusal exits with kExitCannotStart
  // and result "refused".
  int refuse(const WString& text, const WString& file, const char* kind, int error = 0) {
    console_.line(text);
    report_.file = file;
    report_.reason = text;
    report_.kind = kind;
    report_.error = error;
    answer_["error"] = error_identifier(kExitCannotStart, kind, nullptr);
    answer_["file"] = utf8(file);
    answer_["reason"] = utf8(text);
    answer_["kind"] = kind;
    if (error != 0) answer_["errno"] = errno_name(error);
    return finish(kExitCannotStart, "refused");
  }

  void print(const std::string& text) {
    if (!line_.json) out_(text);
  }

  // A history folder that does not open is treated like an empty history: the "none" sentence is
  // said, and the run still ends with kExitInstalled and "listed".
  int list() {
    const Path& target = start_.target;
    StateDirectory state;
    const StateRefusal stateRefusal = state.open(false);
    const WString stateText = stateRefusalText(stateRefusal, state.failedPath(), state.error());
    if (!stateText.empty()) {
      return refuse(stateText, widen_lib(state.failedPath()), refusal_kind("IDS_ERROR_STATEDIR"), state.error());
    }
    HistoryFolder folder;
    std::vector<Generation> generations;
    if (folder.open(state, target.native(), false) == 0) generations = folder.list();
    if (generations.empty()) console_.line(format_text(LoadResString("IDS_HISTORY_NONE"), {target.text()}));
    // Computed once, then each generation is checked against it by a linear find.
    const std::vector<unsigned> standing = standing_generations(generations);
    Json list = Json::array();
    for (const Generation& generation : generations) {
      const bool stands = std::find(standing.begin(), standing.end(), generation.number) != standing.end();
      // Both the person's replaced files and the kit's files kept aside count, e.g. 3 replaced
      // plus 1 kept aside gives kept=4.
      const size_t kept = generation.replaced.size() + generation.keptAside.size();
      print(std::to_string(generation.number) + " " + utc(generation.date) + " " + kind_text(generation) + " " +
            (stands ? "standing" : "undone") + " kept=" + std::to_string(kept) +
            " written=" + std::to_string(generation.written.size()) +
            (generation.product.empty() ? std::string() : " " + generation.product) + "\n");
      Json one;
      one["number"] = generation.number;
      one["date"] = utc(generation.date);
      one["kind"] = generation.readable ? generation_kind_word(generation.kind) : "unreadable";
      if (generation.kind == GenerationKind::kUndo) one["undoes"] = generation.undoes;
      one["standing"] = stands;
      one["product"] = generation.product;
      one["kit"] = generation.kitDigest;
      one["replaced"] = generation.replaced.size();
      one["kept_aside"] = generation.keptAside.size();
      one["written"] = generation.written.size();
      one["bytes"] = generation.bytes;
      list.push_back(one);
    }
    answer_["generations"] = list;
    return finish(kExitInstalled, "listed");
  }

  // Undo and restore change the directory: dead runs are recovered first, and a state folder that
  // cannot be used refuses before any history is touched.
  int change() {
    const Path& target = start_.target;
    install::Engine engine;
    // As an installation does: this user's dead runs first, anywhere.
    const install::StartRecovery recovered = engine.recover();
    const WString stateText = stateRefusalText(recovered.refusal, recovered.failedPath, recovered.error);
    if (!stateText.empty()) {
      return refuse(stateText, widen_lib(recovered.failedPath), refusal_kind("IDS_ERROR_STATEDIR"), recovered.error);
    }
    tellRecovery(recovered, [this](const WString& text) { console_.line(text); });

    install::HistoryRunOptions options;
    // Polled by the history run, so a caught signal stops it and leads to kErrorCancelled.
    options.stopWhen = [this] { return signals_.caught() != 0; };
    options.extraLogPath = line_.logFile;
    if (line_.keepHistoryGiven) options.keepGenerations = line_.keepHistory;
    install::HistoryRunResult result;
    std::string relative;
    if (line_.restore) {
      relative = line_.restoreFile;
      // A full path inside the directory names the same file.
      const std::string prefix = target.native() == "/" ? std::string("/") : target.native() + "/";
      if (relative.compare(0, prefix.size(), prefix) == 0) relative = relative.substr(prefix.size());
      while (relative.size() > 1 && relative.back() == '/') relative.pop_back();
      answer_["file"] = utf8(widen_lib(relative));
      result = install::restore_file(target, relative, options);
    } else {
      result = install::undo_generation(target, line_.undoNumber, options);
    }
    // "from" is written before any refusal, so a refused answer carries it as well.
    answer_["from"] = result.from;
    switch (result.refusal) {
      case install::HistoryRefusal::kNone:
        break;
      case install::HistoryRefusal::kStateFolder:
        // Reported as a folder that cannot be made; no error is passed, so the answer has no
        // errno.
        return refuse(stateRefusalText(StateRefusal::kCannotMake, state_directory_path(), EACCES),
                      widen_lib(state_directory_path()), refusal_kind("IDS_ERROR_STATEDIR"));
      case install::HistoryRefusal::kNoTarget:
        return refuse(format_text(LoadResString("IDS_VERIFY_NOTARGET"), {target.text(), system_error_text(ENOENT)}),
                      target.text(), "no-target", ENOENT);
      case install::HistoryRefusal::kNoHistory:
        return refuse(format_text(LoadResString("IDS_HISTORY_NONE"), {target.text()}), target.text(), "no-history");
      case install::HistoryRefusal::kNothingStands:
        return refuse(format_text(LoadResString("IDS_UNDO_NOTHING"), {target.text()}), target.text(),
                      "nothing-to-undo");
      case install::HistoryRefusal::kNotStanding:
        return refuse(format_text(LoadResString("IDS_UNDO_NOTSTANDING"), {number_text(line_.undoNumber), target.text()}),
                      target.text(), "no-generation");
      case install::HistoryRefusal::kNotKept:
        return refuse(format_text(LoadResString("IDS_RESTORE_NOTKEPT"), {target.text(), shown(relative)}),
                      shown(relative), "not-in-history");
      case install::HistoryRefusal::kBadPath:
        return refuse(format_text(LoadResString("IDS_RESTORE_BADPATH"), {shown(relative), target.text()}),
                      shown(relative), "bad-path");
    }
    // A nonzero code after no refusal: busy is a refusal (2), a stop is cancelled (3), and
    // anything else failed (1), with the failure's file, kind and errno.
    if (result.code != 0) {
      if (result.code == kErrorBusy) {
        WString text = LoadResString("IDS_ERROR_BUSY");
        replace_all(text, u"%s", target.text());
        return refuse(text, target.text(), refusal_kind("IDS_ERROR_BUSY"));
      }
      const bool stopped = result.code == kErrorCancelled;
      const WString words = stopped ? LoadResString("IDS_CANCELLED_FINISH") : failureWords(result.failure);
      const WString text = format_text(LoadResString("IDS_HISTORY_FAILED"), {target.text(), words});
      console_.line(text);
      report_.reason = text;
      report_.file = failurePath(target.text(), result.failure);
      report_.kind = failure_kind_word(result.failure.kind);
      report_.error = result.failure.error;
      // The identifier's fallback names the mode, "restore-failed" or "undo-failed".
      answer_["error"] = error_identifier(stopped ? kExitCancelled : kExitFailed, report_.kind,
                                          line_.restore ? "restore-failed" : "undo-failed");
      answer_["file"] = utf8(report_.file);
      answer_["reason"] = utf8(text);
      answer_["kind"] = report_.kind;
      if (report_.error != 0) answer_["errno"] = errno_name(report_.error);
      return finish(stopped ? kExitCancelled : kExitFailed, stopped ? "cancelled" : "failed");
    }
    Json files = Json::array();
    size_t restored = 0, removed = 0;
    std::vector<WString> left;
    // Each step prints one line and adds one JSON entry; restored and removed feed the undo
    // sentence, and kept files are gathered for the partial outcome.
    for (const install::HistoryStepResult& step : result.steps) {
      print(std::string(did_word(step.did)) + " " + utf8(shown(step.path)) + "\n");
      files.push_back({{"file", utf8(shown(step.path))}, {"did", did_word(step.did)}});
      if (step.did == install::HistoryStepResult::Did::kRestored) ++restored;
      if (step.did == install::HistoryStepResult::Did::kRemoved) ++removed;
      if (step.did == install::HistoryStepResult::Did::kLeftChanged) left.push_back(shown(step.path));
    }
    answer_["files"] = files;
    answer_["generation"] = result.generation;
    report_.generation = result.generation;
    report_.generationsDropped = result.generationsDropped;
    // Old generations pruned by the keep limit are said, and listed only when some were dropped.
    if (result.generationsDropped != 0) {
      answer_["history_dropped"] = result.generationsDropped;
      console_.line(format_text(LoadResString("IDS_HISTORY_DROPPED"), {number_text(result.generationsDropped)}));
    }
    if (line_.restore) {
      console_.line(format_text(LoadResString("IDS_RESTORE_DONE"), {shown(relative), number_text(result.from)}));
    } else {
      console_.line(format_text(LoadResString("IDS_UNDO_DONE"), {number_text(result.from), target.text(),
                                                                   number_text(restored), number_text(removed)}));
    }
    // Everything else was put back, but files changed since were kept, so the run exits
    // kExitFailed with result "partial" and no file or kind.
    if (!left.empty()) {
      WString names;
      // Joined with ", ", e.g. a and b give "a, b".
      for (const WString& name : left) names += (names.empty() ? u"" : u", ") + name;
      const WString text = format_text(LoadResString("IDS_UNDO_LEFT"), {names});
      console_.line(text);
      // Done but for the files a person changed since, which "files" lists
      // as kept: said as any other outcome short of what was asked.
      report_.reason = text;
      answer_["error"] = error_identifier(kExitFailed, std::string(), "partial");
      answer_["reason"] = utf8(text);
      return finish(kExitFailed, "partial");
    }
    return finish(kExitInstalled, line_.restore ? "restored" : "undone");
  }

  const CommandLine& line_;
  ConsoleReport& console_;
  RunReport& report_;
  const std::function<void(const std::string&)>& out_;
  const TerminationSignals& signals_;
  InstallStart start_;
  Json answer_;
};

}  // namespace

// The only entry point; Mode lives just for this call, so its references to the caller's objects
// stay valid.
int runHistoryMode(const CommandLine& line, ConsoleReport& console, RunReport& report,
                   const std::function<void(const std::string&)>& out, const TerminationSignals& signals) {
  Mode mode(line, console, report, out, signals);
  return mode.run();
}
