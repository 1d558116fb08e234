#include "install/recovery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "install/rollback.h"
#include "install/run_lock.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace {

constexpr char kRegistryKey[] = "target ";
constexpr char kRegistrySuffix[] = ".run";

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string run_registry_directory() {
  const std::string state = user_state_directory();
  return state.empty() ? std::string() : state + "/qrw5-setup/runs";
}

namespace {

// `targetTimes`: the templates directory's times before the dead run, when
// its registration kept them; put back when the run died before its journal
// could keep them.
std::vector<RecoveryReport> recover_in(const WString& dir, const DirectoryTimesRecord* targetTimes) {
  std::vector<RecoveryReport> reports;
  const std::string target = strip_trailing_slashes(narrow_lib(dir));
  if (target.empty()) return reports;
  std::vector<DirectoryEntry> entries;
  if (!list_directory(target, entries)) return reports;
  const std::string prefix = (target == "/" ? std::string() : target) + "/";
  for (const DirectoryEntry& entry : entries) {
    if (entry.name.compare(0, std::strlen(kBackupDirPrefix), kBackupDirPrefix) != 0) continue;
    const std::string backupDir = prefix + entry.name;
    // Only a real directory of ours: a link planted under the name is no
    // journal and is left alone.
    if (file_status(backupDir).type != FileType::kDirectory) continue;
    RollbackRecord record;
    if (!read_journal(backupDir + "/", record)) {
      // Died before its journal had a line: no change was made yet but the
      // backup directory's own coming and going.
      FileSystem::RemoveDirectory(widen_lib(backupDir));
      if (targetTimes != nullptr) set_path_times(target, targetTimes->accessed, targetTimes->modified);
      continue;
    }
    const UndoResult undone = undo_run(record);
    if (record.committed) continue;  // the install had finished; only backups went
    RecoveryReport report;
    report.directory = widen_lib(target);
    report.restored = undone.restored;
    report.removed = undone.removed;
    report.complete = undone.complete;
    reports.push_back(report);
  }
  return reports;
}

}  // namespace

std::vector<RecoveryReport> recover_locked_directory(const WString& dir) { return recover_in(dir, nullptr); }

std::vector<RecoveryReport> recover_templates_directory(const WString& dir) {
  TemplatesLock lock;
  if (lock.acquire(dir, 0, nullptr, false) != 0) return {};
  return recover_locked_directory(dir);
}

std::vector<RecoveryReport> recover_interrupted_runs() {
  std::vector<RecoveryReport> reports;
  const std::string registry = run_registry_directory();
  if (registry.empty()) return reports;
  std::vector<DirectoryEntry> entries;
  if (!list_directory(registry, entries)) return reports;
  for (const DirectoryEntry& entry : entries) {
    const std::string& name = entry.name;
    // A registration that a killed run was writing: never renamed into place.
    if (name.size() > 1 && name[0] == '.' && name.find(std::string(kRegistrySuffix) + ".w5mv") != std::string::npos) {
      remove_file(registry + "/" + name);
      continue;
    }
    const size_t suffix = std::strlen(kRegistrySuffix);
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kRegistrySuffix) != 0) continue;
    const std::string path = registry + "/" + name;
    std::string bytes;
    if (read_small_file(path, 65536, bytes) != 0) continue;
    if (bytes.compare(0, std::strlen(kRegistryKey), kRegistryKey) != 0) continue;
    const size_t end = bytes.find('\n');
    if (end == std::string::npos) continue;
    const std::string target = bytes.substr(std::strlen(kRegistryKey), end - std::strlen(kRegistryKey));
    if (target.empty()) continue;
    DirectoryTimesRecord times;
    long long as = 0, ans = 0, ms = 0, mns = 0;
    const bool haveTimes =
        std::sscanf(bytes.c_str() + end + 1, "times %lld %lld %lld %lld", &as, &ans, &ms, &mns) == 4;
    times.accessed = {static_cast<time_t>(as), static_cast<long>(ans)};
    times.modified = {static_cast<time_t>(ms), static_cast<long>(mns)};

    if (file_status(target).type == FileType::kNone) {
      // The directory went away with everything in it: nothing to recover.
      remove_file(path);
      continue;
    }
    TemplatesLock lock;
    const DWORD locked = lock.acquire(widen_lib(target), 0, nullptr, false);
    if (locked == kErrorBusy) continue;  // the run is alive
    if (locked == 0) {
      for (RecoveryReport& report : recover_in(widen_lib(target), haveTimes ? &times : nullptr)) {
        reports.push_back(report);
      }
    }
    remove_file(path);
  }
  return reports;
}

std::string register_run(const std::string& targetDir) {
  const FileStatus before = file_status(targetDir);
  const std::string content = kRegistryKey + targetDir + "\ntimes " + std::to_string(before.accessedTime.tv_sec) + " " +
                              std::to_string(before.accessedTime.tv_nsec) + " " +
                              std::to_string(before.modifiedTime.tv_sec) + " " +
                              std::to_string(before.modifiedTime.tv_nsec) + "\n";
  const std::string registry = run_registry_directory();
  if (registry.empty() || targetDir.find('\n') != std::string::npos) return std::string();
  if (!make_directories(widen_lib(registry), 0700)) return std::string();
  ReplaceAttributes attributes;
  attributes.flush = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string entry = registry + "/" + random_name_part(16) + kRegistrySuffix;
    if (file_status(entry).type != FileType::kNone) continue;
    if (replace_file(entry, content, attributes).ok()) return entry;
    return std::string();
  }
  return std::string();
}

void unregister_run(const std::string& entry) {
  if (!entry.empty()) remove_file(entry);
}
