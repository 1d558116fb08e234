// The history of a templates directory: every run that changed something
// there leaves a numbered generation in the state folder (state_directory.h)
// holding what it took out of the directory and what it wrote, so that a
// person's own version of a replaced template is never lost and the last
// runs can be put back (undo.h).
//
//   history/<install_record_name(target)>/
//       1/ 2/ ...          the generations, oldest first (0700 folders)
//           generation     what the run did (format below)
//           r0 r1 ...      what it took out of the directory, as it was:
//                          a file with its bytes, mode and times, or a link
//           x0 x1 ...      a kit's file the run put aside instead of
//                          installing it (a person's change was kept)
//       .bytes             what each generation weighs, a cache (history.cpp)
//       .new-<random>/     the generation of a run under way; the run's
//                          journal names it (rollback.h), so that recovery
//                          publishes it (the run finished) or removes it
//
// A replaced file comes into a generation by a hard link to the run's backup
// (same file system: no byte is copied) or, where that is refused, as a copy
// flushed to disk, before the backup is dropped from the templates
// directory. Generations are numbered by their order; a number is never
// taken again while its folder exists.
//
// Format of "generation" (text, one item a line, names and texts as
// hex_word, numbers in decimal):
//   qrw5-generation 1
//   T <templates directory's bytes>
//   A install | undo | restore     what made it
//   U <number>                     the generation an undo put back
//   P <product name, UTF-8>        or "-"
//   K <the kit's SHA-256>          or "-"
//   D <seconds since 1970>
//   R <stored> <path>              taken out of the directory
//   W <size> <modified> <SHA-256> <path>   written there by the run
//   X <stored> <size> <modified> <SHA-256> <path>   a kit's file put aside
//   M <path>                       a directory the run made
// Paths are relative to the templates directory. A reader meets a newer
// version: the generation is listed as unreadable and never acted upon.
//
// Error style: 0 or an errno. Threads: any; nothing shared. Callers hold the
// templates directory's lock while they change its history.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "install/install_record.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

constexpr int kGenerationVersion = 1;
// What a run keeps unless told otherwise: the last 10 generations, and no
// more than 256 MiB of them (the newest always stays).
constexpr size_t kDefaultKeepGenerations = 10;
constexpr uint64_t kDefaultKeepHistoryBytes = 256ull << 20;

enum class GenerationKind { kInstall, kUndo, kRestore };
const char* generation_kind_word(GenerationKind kind);

struct StoredFile {
  std::string stored;  // its name in the generation's folder
  std::string path;    // relative to the templates directory
};

struct KeptAside {
  std::string stored;
  RecordedFile file;  // the kit's file: path, size, time, digest
};

struct Generation {
  unsigned number = 0;  // 0 while it is being made
  std::string target;
  GenerationKind kind = GenerationKind::kInstall;
  unsigned undoes = 0;  // for kUndo
  std::string product;
  std::string kitDigest;
  int64_t date = 0;
  std::vector<StoredFile> replaced;
  std::vector<RecordedFile> written;
  std::vector<KeptAside> keptAside;
  std::vector<std::string> madeDirectories;
  // As listed: the bytes its stored files take, and whether its description
  // could be read (a damaged or newer one is listed, never acted upon).
  uint64_t bytes = 0;
  // Its folder's modification and change times when `bytes` was weighed.
  std::pair<struct timespec, struct timespec> weighedAt = {{0, 0}, {0, 0}};
  bool readable = true;
};

std::string format_generation(const Generation& generation);
// False for damage, another version or a path that is not clean and
// relative, or a stored name that is not one of ours.
bool parse_generation(const std::string& text, Generation& generation);

// Whether `name` is a name the history stores a file under ("r" or "x" and
// digits).
bool is_stored_name(const std::string& name);

// The name of a generation being made (".new-" and random letters), and
// whether a name is one.
std::string new_draft_name();
bool is_draft_name(const std::string& name);

// The history folder of one templates directory.
class HistoryFolder {
 public:
  // Opens history/<key> in the opened state folder `state` (making both
  // levels, 0700, with `create`). 0, ENOENT when it does not exist (without
  // `create`), or the errno. A link or anything but a directory is refused.
  int open(const StateDirectory& state, const std::string& target, bool create);
  // The same below the state folder's descriptor.
  int open(int stateFolder, const std::string& target, bool create);
  int fd() const { return folder_.get(); }
  bool isOpen() const { return folder_.valid(); }

  // Every generation, oldest first, with its size and its description (one
  // that cannot be read is listed, not readable).
  std::vector<Generation> list() const;
  // One generation by its number: 0, ENOENT, or EINVAL when unreadable.
  int read(unsigned number, Generation& generation) const;
  // Opens a generation's folder.
  int openGeneration(unsigned number, UniqueFd& folder) const;

  // Gives the draft `draft` (a folder in this one) the next number, and
  // with `flush` flushes that name. 0 or the errno; `number` is the one it
  // took. Without `flush` the caller flushes (flush()) when it has started
  // what may go beside it.
  int publish(const std::string& draft, unsigned& number, bool flush = true) const;
  // Flushes this folder's names: 0 or the errno.
  int flush() const;
  // Removes a generation's or a draft's folder with what it holds (only our
  // own names are removed: anything else keeps the folder). 0 or the errno.
  // From kRemovedOnTwoThreads files on, they go on two threads.
  int remove(const std::string& name) const;
  static constexpr size_t kRemovedOnTwoThreads = 1024;
  // Drops the oldest generations beyond `keepCount`, or beyond `keepBytes`
  // in all, never `keep` (the one just made). `keepWeighs`: what `keep`
  // weighs, when the run that made it knows (the sizes of the files it
  // stored there and of its description), so that it is not weighed again
  // file by file; kUnweighed: weighed like the others. How many went.
  static constexpr uint64_t kUnweighed = UINT64_MAX;
  size_t prune(size_t keepCount, uint64_t keepBytes, unsigned keep, uint64_t keepWeighs = kUnweighed) const;
  // Removes the folder when it holds nothing (the last generation went),
  // and the "history" folder above it likewise.
  void removeIfEmpty(const StateDirectory& state, const std::string& target);

 private:
  // list(), with each description read only when `described`; each
  // generation weighed, or its weight taken from the cache beside them
  // (history.cpp). `weighed` (when given): whether any was weighed anew or
  // the cache names one that is gone, so that the cache is to be written.
  // `known` (when not 0) weighs `knownBytes`, as its maker says (prune).
  std::vector<Generation> listed(bool described, bool* weighed, unsigned known = 0,
                                 uint64_t knownBytes = kUnweighed) const;
  UniqueFd folder_;
};

// What recovery does with the draft `draft` of a dead run into `target`
// that its journal named: publishes it when the run finished (committed),
// else removes it. Nothing when it is not there.
void settle_history_draft(const std::string& target, const std::string& draft, bool committed);

// The generations that still stand: those no later standing undo put back
// (an undo that is itself undone no longer counts). Numbers, newest first.
std::vector<unsigned> standing_generations(const std::vector<Generation>& generations);

// Copies the file or link `name` of the directory `from` to the new name
// `to` in the directory `to` (never replacing: EEXIST), with its bytes, mode
// and times (a link: its target and time); the copy is flushed with `flush`.
// `digest` (may be null) gets the SHA-256 of a file's bytes. 0 or the errno
// (EINVAL for anything but a file or link).
int copy_entry_at(int from, const std::string& name, int toDirectory, const std::string& to, bool flush,
                  Sha256Digest* digest = nullptr);

// Puts the file or link `name` of `from` into `toDirectory` as `to`: a hard
// link where the file system allows one, else copy_entry_at flushed. 0 or
// the errno.
int keep_entry_at(int from, const std::string& name, int toDirectory, const std::string& to);
