// libFuzzer target for what recovery reads from disk before it trusts it: a
// journal (parse_journal), a run's registration (parse_registration) and a
// kit copy's (parse_copy_registration). They may have been written by anyone
// who could write into a shared templates directory or, for a registration,
// by a damaged disk. Whatever they say must parse to paths that are clean
// and relative (journal) or absolute with a one-level journal name
// (registration), an absolute path (copy), or be refused.
//
// Run (clang, -DQRW5_FUZZ=ON): fuzz_journal_reader -max_len=4096
// tests/install/journal_corpus/ (seed journals and registrations). In the
// normal build it is a plain program that replays the files it is given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/rollback.h"
#include "install/run_registry.h"
#include "platform/file_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  JournalRecord journal;
  std::string why;
  if (parse_journal(bytes, journal, &why)) {
    auto cleanOrTarget = [](const std::string& path) { return path.empty() || is_clean_relative_path(path); };
    for (const DirectoryTimesRecord& times : journal.directoryTimes) {
      if (!cleanOrTarget(times.path)) std::abort();
    }
    for (const std::string& path : journal.madeDirectories) {
      if (!is_clean_relative_path(path)) std::abort();
    }
    for (const std::string& path : journal.newFiles) {
      if (!is_clean_relative_path(path)) std::abort();
    }
    for (const BackupRecord& backup : journal.backups) {
      if (!is_clean_relative_path(backup.original) || backup.backup.find('/') != std::string::npos ||
          backup.backup == kJournalFileName) {
        std::abort();
      }
      // One in a folder's own backup directory has a folder below the target.
      if (backup.inOwnFolder && relative_parent(backup.original).empty()) std::abort();
    }
    for (const std::string& folder : journal.backupFolders) {
      if (!is_clean_relative_path(folder)) std::abort();
    }
    for (const MadeFileRecord& made : journal.written) {
      if (!is_clean_relative_path(made.path)) std::abort();
    }
  }
  RunRegistration registration;
  if (parse_registration(bytes, registration)) {
    if (registration.target.empty() || registration.target[0] != '/') std::abort();
    if (registration.journal.find('/') != std::string::npos) std::abort();
    // What was read is written back the same way.
    RunRegistration again;
    if (!parse_registration(format_registration(registration), again) || again.target != registration.target ||
        again.journal != registration.journal || again.secret != registration.secret ||
        again.madeLevels != registration.madeLevels) {
      std::abort();
    }
  }
  CopyRegistration copy;
  if (parse_copy_registration(bytes, copy)) {
    if (copy.path.empty() || copy.path[0] != '/') std::abort();
    CopyRegistration again;
    if (!parse_copy_registration(format_copy_registration(copy), again) || again.path != copy.path ||
        again.identity.device != copy.identity.device || again.identity.inode != copy.identity.inode ||
        again.identity.haveGeneration != copy.identity.haveGeneration ||
        again.identity.generation != copy.identity.generation) {
      std::abort();
    }
  }
  return 0;
}
