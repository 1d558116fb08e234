#include "install/rollback.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/file_api.h"
#include "platform/file_finder.h"
#include "platform/text_utils.h"

namespace {

constexpr WChar kSlash = u'/';

enum class PathKind { kMissing, kDirectory, kOther, kUnknown };

// What stands at `path`, without following a final symbolic link. A path
// whose parent is not a directory names nothing. A path that does not convert
// to the locale's encoding cannot name anything either (the file API treats it
// as missing).
PathKind path_kind(const WString& path) {
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) return PathKind::kMissing;
  const FileStatus status = file_status(narrow);
  if (status.type == FileType::kNone) return status.missing() ? PathKind::kMissing : PathKind::kUnknown;
  return status.type == FileType::kDirectory ? PathKind::kDirectory : PathKind::kOther;
}

WString strip_trailing_slashes(WString path) {
  while (path.size() > 1 && path.back() == kSlash) path.pop_back();
  return path;
}

// A relative path that stays below the directory it is joined to.
bool stays_below(const WString& relative) {
  if (relative.empty() || relative.front() == kSlash) return false;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find(kSlash, start);
    if (end == WString::npos) end = relative.size();
    if (relative.compare(start, end - start, u"..") == 0) return false;
    if (end == relative.size()) return true;
    start = end + 1;
  }
}

// Calls visit(name) for every entry of `dir` (ending with "/") but "." and "..",
// also for an entry whose status cannot be read (FileFinder stops at such an
// entry with the search still open). False when the directory could not be
// read at all or held a name that does not convert back.
template <class Visit>
bool for_each_entry(const WString& dir, Visit visit) {
  FileFinder finder;
  bool found = finder.reset(dir + u"*");
  // Every readable directory has "." and "..": nothing at all means it could
  // not be opened.
  if (!found && finder.name().empty()) return false;
  bool complete = true;
  for (;;) {
    const WString name = finder.name();
    if (name.empty()) {
      // The search is closed (the end), or the open entry's name does not widen.
      if (!found) return complete;
      complete = false;
    } else if (name != u"." && name != u"..") {
      visit(name);
    }
    found = finder.next();
  }
}

}  // namespace

DWORD Rollback::start(const WString& targetDir) {
  records.emplace_back();
  RollbackRecord& record = records.back();
  record.targetDir = targetDir;
  if (targetDir.empty()) return 0;

  WString temp;
  DWORD result = FileSystem::GetTempPath(temp);
  if (result != 0) return result;
  // The temporary directory belongs to everyone: never recorded, never removed.
  result = makeBackupDirectoryTree(temp);
  if (result != 0) return result;
  if (temp.empty() || temp.back() != kSlash) temp += kPathSeparator;

  // The name is claimed by the mkdir itself (mode 0700, failing on anything
  // that exists, a symbolic link included), so no check-then-create window
  // lets another user plant the directory that our backups would go into.
  for (unsigned int n = 0;; ++n) {
    const WString candidate = temp + u"w5stp" + string_uito(n, 10);
    const std::string narrow = narrow_lib(candidate);
    if (narrow.empty()) return kErrorFileNotFound;
    const int error = make_directory(narrow, 0700);
    if (error == 0) {
      record.backupDir = candidate + kPathSeparator;
      return 0;
    }
    if (error != EEXIST || n == 0xFFFFFFFFu) return kErrorFileNotFound;
  }
}

DWORD Rollback::stop() {
  if (records.empty()) return 0;
  return removeDirectoryTree(records.back().backupDir);
}

DWORD Rollback::rollback(DWORD code) {
  if (records.empty()) return code;
  const RollbackRecord& record = records.back();
  bool restored = true;
  if (!record.targetDir.empty() && !record.backupDir.empty()) {
    restored = rollbackFiles(record.targetDir, record.backupDir);
  }
  // A backup that could not go back is the only copy of the user's file.
  if (!record.backupDir.empty() && restored) removeDirectoryTree(record.backupDir);
  // Parents come before their children, so the first removal of a created
  // tree takes the whole of it; the later ones find nothing.
  for (const WString& catalog : record.catalogs) removeDirectoryTree(catalog);
  for (const WString& file : record.files) FileSystem::DeleteFile(file);
  return code;
}

DWORD Rollback::storeRBFile(const WString& path, bool* existed) {
  bool dummy;
  bool& exists = existed ? *existed : dummy;
  exists = true;  // until we know better: "nothing was there" must be proven
  if (records.empty()) return kErrorInvalidParameter;
  const RollbackRecord& record = records.back();

  switch (path_kind(path)) {
    case PathKind::kMissing:
      exists = false;
      return kErrorFileNotFound;
    case PathKind::kDirectory:
      // Moving it would take its whole content out of the target, and nothing
      // could be written in its place anyway.
      return kErrorInvalidParameter;
    case PathKind::kUnknown:
      return kErrorInvalidParameter;
    case PathKind::kOther:
      break;
  }

  if (record.backupDir.empty() || path.size() <= record.targetDir.size() ||
      path.compare(0, record.targetDir.size(), record.targetDir) != 0) {
    return kErrorInvalidParameter;
  }
  const WString relative = path.substr(record.targetDir.size());
  if (!stays_below(relative)) return kErrorInvalidParameter;
  const WString backupPath = record.backupDir + relative;

  // The same path met twice in one run: the backup already holds the
  // original, and what stands in the target now is this run's own file.
  if (path_kind(backupPath) != PathKind::kMissing) return 0;

  const size_t slash = backupPath.find_last_of(kSlash);
  if (slash != WString::npos) {
    const DWORD result = makeBackupDirectoryTree(backupPath.substr(0, slash));
    if (result != 0) return result;
  }
  return FileSystem::MoveFile(path, backupPath);
}

void Rollback::addRBFile(const WString& path) {
  if (!records.empty()) records.back().files.push_back(path);
}

void Rollback::removeRBFile(const WString& path) {
  if (records.empty()) return;
  std::vector<WString>& files = records.back().files;
  const auto found = std::find(files.begin(), files.end(), path);
  if (found != files.end()) files.erase(found);
}

void Rollback::addRBCatalog(const WString& path) {
  if (!records.empty()) records.back().catalogs.push_back(path);
}

DWORD Rollback::makeDirectoryTree(const WString& path) {
  if (records.empty()) return kErrorInvalidParameter;
  return makeTree(path, true);
}

DWORD Rollback::makeBackupDirectoryTree(const WString& path) { return makeTree(path, false); }

DWORD Rollback::makeTree(const WString& path, bool record) {
  const WString target = strip_trailing_slashes(path);
  if (target.empty()) return kErrorPathNotFound;
  if (isDiskRoot(target)) return 0;

  // The backup tree holds copies of the user's files: private, like its root.
  // Exactly the levels made here are recorded, so that a rollback leaves no
  // empty parent behind; they are recorded even when a deeper level fails.
  std::vector<WString> made;
  const bool complete = make_directories(target, record ? 0777 : 0700, &made);
  if (record) {
    for (const WString& level : made) addRBCatalog(level);
  }
  return complete ? 0 : kErrorFileNotFound;
}

bool Rollback::rollbackFiles(const WString& targetDir, const WString& backupDir) {
  bool complete = true;
  const bool readable = for_each_entry(backupDir, [&](const WString& name) {
    const WString from = backupDir + name;
    // Decided without following links: a backed-up link to a directory goes
    // back as the link, and nothing it points to is touched.
    if (path_kind(from) == PathKind::kDirectory) {
      if (!rollbackFiles(targetDir + name + kPathSeparator, from + kPathSeparator)) complete = false;
    } else if (FileSystem::MoveFile(from, targetDir + name) != 0) {
      complete = false;
    }
  });
  return readable && complete;
}

DWORD Rollback::removeDirectoryTree(const WString& path) {
  if (path.empty()) return 0;
  // The platform's removal is recursive and never follows a symbolic link; a
  // walk of our own through FileFinder would (it reports the status of a
  // link's target) and could reach outside the tree.
  return FileSystem::RemoveDirectory(path);
}
