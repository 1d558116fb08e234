/*
 * Carries out --undo and --restore runs on a templates directory: a chooser lambda turns the
 * listed generations into a Plan of per-file steps, and HistoryRun applies that plan under the
 * rollback journal and its lock. HistoryRun::run opens the state folder and starts the rollback,
 * which takes the lock. It then lists the generations, asks the chooser for a plan and takes each
 * step. Next it removes the directories the undone run made, keeps the history and flushes the
 * changes. Any error after the lock goes through fail, which rolls every step back. take decides
 * per file whether to leave it, remove it or copy a stored version in through a temporary name,
 * and each copied file becomes a line of the new generation. After a successful flush,
 * updateRecord brings the install record in line with the step results.
 */
#include "install/undo.h"

#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "install/install_record.h"
#include "install/rollback.h"
#include "install/run_log.h"
#include "install/state_directory.h"
#include "platform/file_at.h"
#include "platform/text_utils.h"

namespace install {
namespace {

// One file to settle.
struct Step {
  std::string path;
  // What must stand there for the step to be taken: the file the undone
  // run wrote (else a person changed it, and it stays).
  bool checkWritten = false;
  // Compared by still_written; only read when checkWritten is set.
  RecordedFile written;
  // Taken only where nothing stands (a file an undo removed comes back).
  bool onlyWhereNothing = false;
  // What comes back (a stored name in `source`); empty: the file goes.
  std::string stored;
  // Raw descriptor borrowed from Plan::source, which must stay open until every step is taken.
  int source = -1;
};

// True when every digest byte is zero; still_written then compares such a line only by size, and
// updateRecord drops it from the record.
bool is_link_line(const RecordedFile& file) {
  for (uint8_t byte : file.digest) {
    if (byte != 0) return false;
  }
  return true;
}

// Whether what stands at `relative` is still what a run wrote there.
bool still_written(int target, const std::string& relative, const FileStatus& there, const RecordedFile& written) {
  // A link counts as unchanged only against a link line of the same size; no bytes are read.
  if (there.type == FileType::kSymbolicLink) return is_link_line(written) && there.size == written.size;
  // Size is compared first so that a differing file is caught without hashing; a digest that
  // cannot be read counts as changed.
  if (there.type != FileType::kRegular || there.size != written.size) return false;
  Sha256Digest digest{};
  return digest_below(target, relative, digest) == 0 && digest == written.digest;
}

const char* run_word(GenerationKind kind) { return kind == GenerationKind::kUndo ? "undone" : "restored"; }

class HistoryRun {
 public:
  HistoryRun(const Path& target, const HistoryRunOptions& options) : target_(target), options_(options) {}

  // What a run puts back, chosen from the history as it stands once the
  // directory is locked: no run can add a generation meanwhile.
  struct Plan {
    // Number of the generation undone or restored from; 0 until a chooser sets it.
    unsigned from = 0;
    std::vector<Step> steps;
    std::vector<std::string> directoriesToGo;
    // Steps hold its raw descriptor, so the Plan lives in run until every step is taken.
    UniqueFd source;  // the chosen generation's folder
  };
  using Chooser = std::function<HistoryRefusal(const HistoryFolder&, const std::vector<Generation>&, Plan&)>;

  // The lock is taken before the generations are listed, so no run can add one to the list between
  // choosing and acting. A chooser's refusal releases only the lock; after that every error goes
  // through fail.
  HistoryRunResult run(GenerationKind kind, const Chooser& choose) {
    if (followed_file_status(target_.native()).type != FileType::kDirectory) return refuse(HistoryRefusal::kNoTarget);
    // Made when missing, since this run's generation, log and record are kept there.
    if (state_.open(true) != StateRefusal::kNone) return refuse(HistoryRefusal::kStateFolder);
    history_.keepCount = options_.keepGenerations;
    history_.keepBytes = options_.keepHistoryBytes;
    history_.generation.kind = kind;
    history_.generation.date = static_cast<int64_t>(std::time(nullptr));
    rollback_.setHistory(&history_);
    DWORD code = rollback_.start(target_, options_.lockWaitMilliseconds);
    // The code is returned as it is: nothing was journaled, so there is nothing to roll back.
    if (code != 0) {
      result_.code = code;
      result_.failure = rollback_.failure();
      return result_;
    }
    HistoryFolder folder;
    std::vector<Generation> generations;
    // A history folder that cannot be opened leaves the list empty, which becomes kNoHistory.
    if (folder.open(state_, target_.native(), false) == 0) generations = folder.list();
    Plan plan;
    result_.refusal = generations.empty() ? HistoryRefusal::kNoHistory : choose(folder, generations, plan);
    if (result_.refusal != HistoryRefusal::kNone) {
      // Nothing was begun: only the lock goes.
      rollback_.rollback(0);
      return result_;
    }
    result_.from = plan.from;
    // Only an undo stores the generation it undoes; a restore stores 0.
    history_.generation.undoes = kind == GenerationKind::kUndo ? plan.from : 0;
    const std::vector<Step>& steps = plan.steps;
    const std::vector<std::string>& directoriesToGo = plan.directoriesToGo;
    if (options_.log) {
      log_.open(state_, options_.extraLogPath);
      log_.start(target_.native());
    }
    for (const Step& step : steps) {
      // Stop is asked before each step, and a stop rolls back whatever steps were already taken.
      if (options_.stopWhen && options_.stopWhen()) return fail(kErrorCancelled, failure_of(FailureKind::kCancelled));
      code = take(step);
      if (code != 0) return fail(code, failure_);
    }
    // The directories the undone run made go while empty, as steps of this
    // run: a rollback makes them again.
    for (auto directory = directoriesToGo.rbegin(); directory != directoriesToGo.rend(); ++directory) {
      code = rollback_.removeEmptyDirectory(*directory);
      if (code != 0) return fail(code, rollback_.failure());
    }
    code = rollback_.keepHistory();
    if (code != 0) return fail(code, rollback_.failure());
    // A stop after the history was kept still rolls back the whole run, since nothing is flushed
    // yet.
    if (options_.stopWhen && options_.stopWhen()) return fail(kErrorCancelled, failure_of(FailureKind::kCancelled));
    code = rollback_.flushChanges();
    if (code != 0) return fail(code, rollback_.failure());
    rollback_.stop();
    result_.generation = history_.published;
    result_.generationsDropped = history_.dropped;
    // The record is written only after stop, so a failure there shows only in recordWritten and
    // never rolls the directory back.
    updateRecord();
    end(run_word(kind), nullptr);
    return result_;
  }

 private:
  // Used only before the rollback starts: no lock is held, so nothing is undone.
  HistoryRunResult refuse(HistoryRefusal refusal) {
    result_.refusal = refusal;
    return result_;
  }

  HistoryRunResult fail(DWORD code, const Failure& failure) {
    result_.code = code;
    result_.failure = failure;
    // The step results are cleared because the rollback undoes every one of them.
    result_.steps.clear();
    rollback_.rollback(code);
    end(code == kErrorCancelled ? "cancelled" : "failed", failure_kind_word(failure.kind));
    return result_;
  }

  void end(const char* word, const char* kind) {
    if (!options_.log) return;
    log_.end(word, kind);
    result_.logError = log_.error();
  }

  DWORD failWith(int error, const char* operation, const std::string& path, DWORD code = 0) {
    failure_ = failure_from_errno(error, operation, path);
    // An explicit code wins over the one derived from the errno.
    return code != 0 ? code : failure_code(failure_);
  }

  DWORD take(const Step& step) {
    const std::string folderPath = relative_parent(step.path);
    const std::string leaf = relative_leaf(step.path);
    UniqueFd folder;
    FileStatus there;
    // ENOENT by default, so a missing parent folder counts as nothing standing, like a missing
    // file.
    there.error = ENOENT;
    const int opened = open_directory_below(rollback_.target(), folderPath, folder);
    if (opened == 0) {
      there = status_at(folder.get(), leaf);
      // Any stat error other than a missing entry fails the run.
      if (there.type == FileType::kNone && !there.missing()) return failWith(there.error, "stat", step.path);
    } else if (opened != ENOENT) {
      return failWith(opened, "open", step.path);
    }
    const bool nothing = there.type == FileType::kNone;
    // Example: a file the generation wrote with 120 bytes now has 130; it is reported as left
    // changed and the run goes on with the next step.
    if (step.checkWritten && !nothing && !still_written(rollback_.target(), step.path, there, step.written)) {
      leftChanged(step.path);
      return 0;
    }
    // A file that was only taken out comes back only into an empty place, so nothing put there
    // since is overwritten.
    if (step.onlyWhereNothing && !nothing) {
      leftChanged(step.path);
      return 0;
    }
    // No result is added: nothing stood there and nothing comes back.
    if (nothing && step.stored.empty()) return 0;  // gone already
    if (!nothing) {
      // What stands is backed up into the journal before it is replaced or removed, so a rollback
      // can put it back.
      const DWORD code = rollback_.backUp(folder.get(), step.path, there);
      if (code != 0) {
        failure_ = rollback_.failure();
        return code;
      }
    }
    if (step.stored.empty()) {
      // No separate removal call follows: the step is noted as removed once the backup succeeded.
      note(step.path, HistoryStepResult::Did::kRemoved, "remove");
      return 0;
    }
    if (!folder.valid()) {
      // The parent folder was missing; the rollback's openDirectory is asked for it before the
      // copy.
      const DWORD code = rollback_.openDirectory(folderPath, folder);
      if (code != 0) {
        failure_ = rollback_.failure();
        return code;
      }
    }
    // The copy goes to a temporary name and replaces the leaf only after it is journaled.
    const std::string temporary = rollback_.claimTemporary(folder.get(), folderPath);
    if (temporary.empty()) {
      failure_ = rollback_.failure();
      return kErrorCannotWrite;
    }
    Sha256Digest digest{};
    if (const int error = copy_entry_at(step.source, step.stored, folder.get(), temporary, false, &digest)) {
      return failWith(error, "write", step.path);
    }
    // Status of the temporary, read before the rename; the rename keeps its inode, so size and
    // time describe the restored file.
    const FileStatus written = status_at(folder.get(), temporary);
    // Device and inode are journaled before the rename so that a rollback can find the copy; if
    // that fails, the temporary is removed and the run fails.
    DWORD code = rollback_.recordWrittenFile(step.path, written.device, written.inode);
    if (code != 0) {
      remove_file_at(folder.get(), temporary);
      failure_ = rollback_.failure();
      return code;
    }
    if (const int error = rename_at(folder.get(), temporary, folder.get(), leaf, true)) {
      return failWith(error, "rename", step.path);
    }
    // Each restored file becomes a line of the new generation, so undoing this run can check it
    // with still_written.
    history_.generation.written.push_back(
        RecordedFile{step.path, written.size, static_cast<int64_t>(written.modifiedTime.tv_sec), digest});
    note(step.path, HistoryStepResult::Did::kRestored, "restore");
    return 0;
  }

  void note(const std::string& path, HistoryStepResult::Did did, const char* word) {
    result_.steps.push_back(HistoryStepResult{path, did});
    if (options_.log) log_.step(path, word, "history");
  }

  void leftChanged(const std::string& path) {
    result_.steps.push_back(HistoryStepResult{path, HistoryStepResult::Did::kLeftChanged});
    if (options_.log) log_.step(path, "keep", "changed");
  }

  // The record says what now stands: the lines of files put back describe
  // them, those of files removed go.
  void updateRecord() {
    InstallRecord record;
    // When no record can be read, a new one for this target is started; it is written only if it
    // ends up with files.
    const bool had = read_install_record(state_, target_.native(), record) == RecordRead::kRead;
    if (!had) {
      record = InstallRecord();
      record.target = target_.native();
    }
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < record.files.size(); ++i) at[record.files[i].path] = i;
    std::set<std::string> gone;
    // Example: the record lists a.txt and b.txt; the run restored a.txt and removed b.txt, so
    // a.txt's line is replaced by its new line and b.txt's line goes.
    for (const HistoryStepResult& step : result_.steps) {
      if (step.did == HistoryStepResult::Did::kLeftChanged) continue;
      const RecordedFile* now = nullptr;
      for (const RecordedFile& written : history_.generation.written) {
        if (written.path == step.path) now = &written;
      }
      // A removed file, one without a written line, or a link line leaves the record.
      if (step.did == HistoryStepResult::Did::kRemoved || now == nullptr || is_link_line(*now)) {
        gone.insert(step.path);
        continue;
      }
      const auto found = at.find(step.path);
      if (found != at.end()) {
        record.files[found->second] = *now;
      } else {
        at[step.path] = record.files.size();
        record.files.push_back(*now);
      }
    }
    if (!gone.empty()) {
      std::vector<RecordedFile> kept;
      for (const RecordedFile& file : record.files) {
        if (gone.count(file.path) == 0) kept.push_back(file);
      }
      record.files.swap(kept);
    }
    if (!had && record.files.empty()) return;
    record.date = static_cast<int64_t>(std::time(nullptr));
    result_.recordWritten = write_install_record(state_, record) == 0;
  }

  Path target_;
  HistoryRunOptions options_;
  StateDirectory state_;
  Rollback rollback_;
  RunHistory history_;
  RunLog log_;
  Failure failure_;
  HistoryRunResult result_;
};

}  // namespace

HistoryRunResult undo_generation(const Path& target, unsigned number, const HistoryRunOptions& options) {
  HistoryRun run(target, options);
  return run.run(GenerationKind::kUndo, [number](const HistoryFolder& folder, const std::vector<Generation>& generations,
                                                 HistoryRun::Plan& plan) {
    const std::vector<unsigned> standing = standing_generations(generations);
    const Generation* chosen = nullptr;
    // Candidates are tried in standing_generations' order; with number 0 the first standing
    // generation that is no undo is chosen, otherwise only the one with that number.
    for (unsigned candidate : standing) {
      for (const Generation& generation : generations) {
        if (generation.number != candidate) continue;
        if (number == 0 ? generation.kind != GenerationKind::kUndo : generation.number == number) chosen = &generation;
      }
      if (chosen != nullptr) break;
    }
    if (chosen == nullptr) return number == 0 ? HistoryRefusal::kNothingStands : HistoryRefusal::kNotStanding;
    // A generation whose folder cannot be opened counts as not standing.
    if (folder.openGeneration(chosen->number, plan.source) != 0) return HistoryRefusal::kNotStanding;
    plan.from = chosen->number;
    plan.directoriesToGo = chosen->madeDirectories;
    std::map<std::string, std::string> taken;
    // Maps a path to the stored name of what the generation took out there: the version that comes
    // back.
    for (const StoredFile& stored : chosen->replaced) taken.emplace(stored.path, stored.stored);
    std::map<std::string, size_t> stepOf;
    for (const RecordedFile& written : chosen->written) {
      Step step;
      step.path = written.path;
      step.checkWritten = true;
      step.written = written;
      const auto found = taken.find(written.path);
      // Without a stored version the step removes the file.
      if (found != taken.end()) {
        step.stored = found->second;
        step.source = plan.source.get();
      }
      // A path written twice: its last bytes are what the run left.
      const auto seen = stepOf.find(written.path);
      if (seen != stepOf.end()) {
        // The later line replaces the earlier step in place, so the path keeps its first position
        // in the plan.
        plan.steps[seen->second] = step;
      } else {
        stepOf[written.path] = plan.steps.size();
        plan.steps.push_back(step);
      }
    }
    // Example: generation 7 wrote a.txt twice and b.txt, and took out a.txt and c.txt; the steps
    // are a.txt (checked against its second write, old version back), b.txt (checked, removed),
    // then c.txt (back only where nothing stands).
    for (const auto& stored : taken) {
      if (stepOf.count(stored.first) != 0) continue;
      Step step;
      step.path = stored.first;
      step.onlyWhereNothing = true;
      step.stored = stored.second;
      step.source = plan.source.get();
      plan.steps.push_back(step);
    }
    return HistoryRefusal::kNone;
  });
}

HistoryRunResult restore_file(const Path& target, const std::string& relative, const HistoryRunOptions& options) {
  // A bad path is refused before the state folder or the lock is touched.
  if (!is_clean_relative_path(relative)) {
    HistoryRunResult result;
    result.refusal = HistoryRefusal::kBadPath;
    return result;
  }
  HistoryRun run(target, options);
  return run.run(GenerationKind::kRestore, [&relative](const HistoryFolder& folder,
                                                       const std::vector<Generation>& generations,
                                                       HistoryRun::Plan& plan) {
    // Generations are searched from the end of the list; the first that holds the file and whose
    // folder opens is used, otherwise the search goes on to earlier ones.
    for (auto generation = generations.rbegin(); generation != generations.rend(); ++generation) {
      std::string stored;
      for (const StoredFile& replaced : generation->replaced) {
        if (replaced.path == relative) stored = replaced.stored;
      }
      // Kept-aside copies are read after the replaced ones, so within one generation a kept-aside
      // match wins.
      for (const KeptAside& kept : generation->keptAside) {
        if (kept.file.path == relative) stored = kept.stored;
      }
      if (stored.empty() || folder.openGeneration(generation->number, plan.source) != 0) continue;
      // No check is set: whatever stands there is backed up by take and goes into the new
      // generation.
      Step step;
      step.path = relative;
      step.stored = stored;
      step.source = plan.source.get();
      plan.from = generation->number;
      plan.steps.push_back(step);
      return HistoryRefusal::kNone;
    }
    return HistoryRefusal::kNotKept;
  });
}

}  // namespace install
