// Recovery of installation runs that ended without finishing (killed, power
// cut, crash): the templates directories are put back as they were before
// those runs.
//
// Recovery acts only on runs it can prove are this user's own. A run
// registers itself in the user's private state folder (state_directory.h,
// run_registry.h) with a random secret before its first change; its journal
// (rollback.h) carries the secret. A journal is acted on only when a
// registration names it and:
//   - the templates directory is still the one the run registered (its
//     inode: a device number may change when the machine starts again);
//   - its folder is a real directory (not a link), owned by this user and
//     closed to everyone else, and the journal in it a regular file of this
//     user, each checked on the opened descriptor;
//   - the journal's secret is the registration's, and every path it names is
//     relative, without "..", and is reached below the templates directory
//     without following any link.
// A journal that fails any check is left exactly as it is and reported
// (IgnoredJournal). A path that cannot be reached that way is left alone and
// reported with the run (RecoveryReport::skipped).
//
// A run is gone when nobody holds its templates directory's lock
// (run_lock.h).
//
// Display-free; main thread at start-up, or the worker inside Rollback::start.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/rollback.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/path.h"
#include "platform/wide_string.h"

struct RecoveryReport {
  WString directory;     // the templates directory put back
  size_t restored = 0;   // user's files moved back
  size_t removed = 0;    // files and directories of the dead run removed
  bool complete = true;  // false: something of the user's was kept in `keptIn`
  std::string keptIn;    // where files of the user's that did not go back are:
                         // the journal's folder, or a folder's own backup
                         // directory (rollback.h)
  std::vector<SkippedPath> skipped;  // paths left alone, relative to `directory`
};

// Why a journal was left alone.
enum class JournalDoubt {
  kOlderVersion,    // written by an earlier version (no secret to prove it)
  kNotOwned,        // its folder or file belongs to another user
  kOpenToOthers,    // its folder may be read or changed by others
  kLink,            // a symbolic link stands at its folder's or file's name
  kNotRegistered,   // no registration of this user names it
  kSecretMismatch,  // its secret is not its registration's
  kDamaged,         // unreadable, or a line names a path outside the target
  kDirectoryMoved,  // the templates directory is not the one registered
};

struct IgnoredJournal {
  std::string path;  // the journal's folder
  JournalDoubt doubt = JournalDoubt::kNotRegistered;
  dev_t device = 0;  // the folder's identity (0 when it could not be read)
  ino_t inode = 0;
};

// Recovers every registered run of this user that is not alive, whatever
// directory it installed into, and drops its registration (also for runs
// that left nothing to undo). One report per journal where something was
// undone; journals left alone go to `ignored` (when given). Nothing is done
// when the state folder cannot be used (`refusal`, when given, says why).
std::vector<RecoveryReport> recover_interrupted_runs(std::vector<IgnoredJournal>* ignored = nullptr,
                                                     StateRefusal* refusal = nullptr);

// The same for the registered runs into the templates directory `dir` only,
// whose lock the caller holds already; `ownEntry` is the caller's own
// registration, if it has one, which is left out.
std::vector<RecoveryReport> recover_locked_directory(const WString& dir, std::vector<IgnoredJournal>* ignored = nullptr,
                                                     const std::string& ownEntry = std::string());
std::vector<RecoveryReport> recover_locked_directory(const Path& dir, std::vector<IgnoredJournal>* ignored = nullptr,
                                                     const std::string& ownEntry = std::string());

// The same, taking the directory's lock without waiting: while a live run
// holds it nothing is touched and nothing is reported.
std::vector<RecoveryReport> recover_templates_directory(const WString& dir,
                                                        std::vector<IgnoredJournal>* ignored = nullptr);

// The journal folders in the templates directory `dir` that no registration
// of this user names (another user's, an earlier version's, or planted):
// each is left alone. With `untoldOnly`, those told before (note_told) are
// left out.
std::vector<IgnoredJournal> foreign_journals(const WString& dir, bool untoldOnly = true);
std::vector<IgnoredJournal> foreign_journals(const Path& dir, bool untoldOnly = true);

// Notes the journals as told, so that foreign_journals leaves them out from
// now on.
void note_told(const std::vector<IgnoredJournal>& told);

// What recovery would leave in the templates directory `dir`, for a plan
// made before it runs, without changing anything (not even an access time in
// the state folder): every dead run of this user that the next run would
// undo first whose undoing reaches into `dir`, whichever path it was
// registered by (a link to the same folder, "." in it) and wherever it
// installed: into `dir` itself, into a folder below it, or into a folder
// above it whose kit put files into `dir`. For the paths (relative to
// `dir`) that this would change, what stands there afterwards: a
// FileStatus of type kNone with error ENOENT where it would remove the file,
// the backup's status where it would put a user's file back. `directories`
// lists the directories it would remove ("" when `dir` itself goes: a
// level that the dead run made and that nothing else holds); `runs` the
// templates directories of those runs, as they were registered (native
// bytes), `pending` whether there is any.
struct RecoveryPreview {
  bool pending = false;
  std::map<std::string, FileStatus> files;
  std::set<std::string> directories;
  std::vector<std::string> runs;
};
RecoveryPreview preview_recovery(const Path& dir);
