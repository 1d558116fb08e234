// Putting history back (history.h): --undo puts a templates directory back
// as it was before a generation, --restore brings one file back from the
// newest generation that holds it. Each is a run like an install: it takes
// the directory's lock, journals every step (rollback.h) so that a failure,
// a stop or a kill at any point leaves the directory as it was, and, when it
// changed anything, is itself a generation of the history, so that it can
// be undone in turn.
//
// An undo of generation N, file by file:
//   - a file N wrote that is still what N wrote (size, then its SHA-256):
//     the file N took out of the directory there comes back (bytes, mode
//     and times), or, where N took nothing out (it created the file), the
//     file goes; either way what stood there goes into the new generation;
//   - a file N wrote that a person changed since stays as it is and is
//     reported; one a person removed gets N's predecessor back;
//   - a file N took out without writing anything there (an undo's removal)
//     comes back where nothing stands now.
// Then the directories N made go, while empty. Afterwards N no longer
// stands (standing_generations): a second --undo goes one further back, and
// undoing the undo's own generation puts N's files back again.
//
// The install record (install_record.h) follows: the lines of the files put
// back describe them as they now stand, those of files removed go.
//
// Threads: the caller's; one run at a time per directory (the lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/failure.h"
#include "install/history.h"
#include "install/run_lock.h"
#include "platform/path.h"

namespace install {

struct HistoryRunOptions {
  int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds;
  // A request to stop (a termination signal), asked between steps.
  std::function<bool()> stopWhen;
  size_t keepGenerations = kDefaultKeepGenerations;
  uint64_t keepHistoryBytes = kDefaultKeepHistoryBytes;
  bool log = true;
  std::string extraLogPath;
};

enum class HistoryRefusal {
  kNone,
  kStateFolder,   // the state folder cannot be used
  kNoHistory,     // the directory has no history at all
  kNothingStands, // every generation is undone already
  kNotStanding,   // the generation asked for is not there, or undone
  kNotKept,       // no generation holds the file asked for
  kBadPath,       // the file asked for is not a clean path below the directory
  kNoTarget,      // the templates directory does not exist
};

// One file's fate in an undo or a restore.
struct HistoryStepResult {
  std::string path;  // relative to the templates directory
  enum class Did { kRestored, kRemoved, kLeftChanged } did = Did::kRestored;
};

struct HistoryRunResult {
  HistoryRefusal refusal = HistoryRefusal::kNone;
  // 0 done; 1223 stopped; else the failing step's code: rolled back.
  DWORD code = 0;
  Failure failure;
  unsigned from = 0;        // the generation undone, or the one the file came from
  unsigned generation = 0;  // the generation this run left (0: it changed nothing)
  size_t generationsDropped = 0;
  std::vector<HistoryStepResult> steps;
  bool recordWritten = false;
  int logError = 0;
};

// Undoes generation `number` of `target`'s history (0: the newest standing
// generation that is no undo).
HistoryRunResult undo_generation(const Path& target, unsigned number, const HistoryRunOptions& options);

// Brings back `relative` (a clean path below `target`) from the newest
// generation that holds a version of it: what a run took out of the
// directory there, or a kit's file it put aside. Whatever stands there now
// goes into the new generation.
HistoryRunResult restore_file(const Path& target, const std::string& relative, const HistoryRunOptions& options);

}  // namespace install
