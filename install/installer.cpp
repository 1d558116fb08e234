#include "install/installer.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "app/string_resources.h"
#include "install/entry_decision.h"
#include "install/kit_container.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

std::function<void(const std::string&)> Installer::s_beforeEntry;

DWORD Installer::run(InstallProcessData* data) {
  processData = data;
  if (data == nullptr) return kErrorInvalidParameter;

  InstallProcessData::Kit* kit = nullptr;
  WString targetDir;
  data->get(kit, targetDir);

  DWORD result = rollback.start(targetDir);
  if (result != 0) return stopOnError(result, 0, targetDir);
  if (kit == nullptr) return stopOnError(kErrorInvalidParameter, 0);

  // The reader refuses such kits already; this keeps the promise for any kit
  // handed to the worker, before a single file is touched.
  for (const auto& entry : kit->entries) {
    if (!config::is_safe_entry_name(entry.name)) return stopOnError(kErrorInvalidData, 0);
  }

  const size_t count = kit->entries.size();
  // Progress counts bytes: a kit of one large file moves as it is written.
  // An entry found up to date counts as done once it is decided. Entries of
  // no bytes at all count one each, so that a kit of empty files moves too.
  uint64_t total = 0;
  for (const auto& entry : kit->entries) total += entry.size != 0 ? entry.size : 1;
  uint64_t done = 0;  // the bytes (and empty entries) of the entries before this one
  // Below 100 until the run has ended: 100 says that it succeeded.
  auto percentAt = [total](uint64_t bytes) {
    const uint64_t percent = total == 0 ? 0 : bytes * 100 / total;
    return static_cast<unsigned long>(percent > 99 ? 99 : percent);
  };
  WString madeDirectory;  // the last directory known to exist (made or checked)
  bool copiedAny = false;  // whether a byte of the kit's data was needed
  InstallProcessData::Kit::CopyOptions options;
  // A large entry ends within one chunk of a cancellation or a signal.
  options.cancelled = [data] { return data->isCancelled(); };
  // A name found missing that turns out taken is replaced only when it is
  // the run's own file under another name (a case-insensitive target);
  // anyone else's file there is never replaced unseen.
  options.replaceAnyway = [this](const FileStatus& there) {
    return there.type == FileType::kRegular && rollback.isOwnFile(there.device, there.inode);
  };
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = kit->entries[i];
    WString name = entry.name;
    replace_all(name, kBadPathSeparator, kPathSeparator);
    const WString fullPath = targetDir + name;
    const unsigned long percent = percentAt(done);
    data->setInstallState(0, fullPath, static_cast<int>(percent));
    unsigned long shown = percent;
    options.written = [&](uint64_t bytes) {
      const unsigned long now = percentAt(done + bytes);
      if (now == shown) return;
      shown = now;
      data->setInstallState(0, fullPath, static_cast<int>(now));
    };

    // What stands there is decided by its status alone; nothing existing is
    // opened (a FIFO would block the open for good).
    const std::string narrow = narrow_lib(fullPath);
    if (narrow.empty()) return stopOnError(kErrorFileNotFound, percent, fullPath, EILSEQ);
    if (s_beforeEntry) s_beforeEntry(narrow);
    const FileStatus status = file_status(narrow);
    // The same decision as the dry run's and the space check's.
    const EntryAction action = decide_entry(status, entry.lastWriteTime);
    if (action == EntryAction::kRefuse) {
      if (status.type == FileType::kNone && status.error == ENOTDIR) {
        // A file where a level of the path must be a directory: the code
        // making that directory would have given, and the level named.
        const WString directory = fullPath.substr(0, fullPath.find_last_of(u'/'));
        return stopOnError(kErrorFileNotFound, percent, blockingLevel(targetDir, directory), ENOTDIR);
      }
      if (status.type == FileType::kNone) {
        return stopOnError(setLastErrorByErrNo(status.error), percent, fullPath, status.error);
      }
      // A directory, FIFO, socket or device where a template goes: the run
      // fails on it rather than skip it or write through it.
      if (status.type == FileType::kDirectory) return stopOnError(kErrorInvalidParameter, percent, fullPath, EISDIR);
      return stopOnError(kErrorInvalidParameter, percent, fullPath, 0, "IDS_ERROR_NOTAFILE");
    }

    if (action != EntryAction::kKeep) {
      // The journal begins before the first change; a run with nothing to
      // change never makes one. Its failure is the templates directory's.
      result = rollback.begin();
      if (result != 0) return stopOnError(result, percent, targetDir);
      if (action == EntryAction::kReplace) {
        result = rollback.storeRBFile(fullPath, nullptr, &status);
        if (result != 0) return stopOnError(result, percent, fullPath);
      }

      const size_t slash = fullPath.find_last_of(u'/');
      if (slash != WString::npos) {
        const WString directory = fullPath.substr(0, slash);
        // Kits list their files directory by directory: ask once per run of
        // entries in the same directory, not once per file.
        if (directory != madeDirectory) {
          result = rollback.makeDirectoryTree(directory);
          if (result != 0) return stopOnError(result, percent, blockingLevel(targetDir, directory), ENOTDIR);
          madeDirectory = directory;
        }
      }

      // Written under a temporary name that the journal knows before the
      // file exists, and known by its identity before it takes the final
      // name: a run that dies at any point leaves nothing recovery cannot
      // find.
      options.temporaryName = rollback.claimTemporary(narrow);
      if (options.temporaryName.empty()) return stopOnError(kErrorCannotWrite, percent, fullPath);
      options.narrowDestination = narrow;
      options.targetMissing = action == EntryAction::kCopy;
      options.beforeRename = [this, &narrow](const FileStatus& written) {
        return rollback.recordWrittenFile(narrow, written.device, written.inode);
      };
      copiedAny = true;
      result = kit->copy(static_cast<unsigned long>(i), fullPath, options);
      // The progress reached, within the entry as well.
      if (result == kErrorCancelled && data->isCancelled()) return cancelRun(shown);
      if (result != 0) return stopOnError(result, shown, fullPath);
    }
    data->countEntry(action, entry.size);
    done += entry.size != 0 ? entry.size : 1;

    if (data->isCancelled()) return cancelRun(percent);
  }

  options.written = nullptr;  // it refers to the last entry's state

  // A kit taken from its stream is known whole only at the stream's end:
  // damage after the last file copied fails the run like any other. A run
  // that copied nothing used none of the data (its checksum proved the
  // packed kit as its maker made it) and inflates none of it: a re-run over
  // an up-to-date tree costs a look at each path, not the whole kit.
  if (copiedAny) {
    result = kit->finish(options.cancelled);
    if (result == kErrorCancelled && data->isCancelled()) return cancelRun(percentAt(done));
    if (result != 0) return stopOnError(result, percentAt(done));
  }

  // Every file is written: a kit with no further use goes before the flush,
  // which would otherwise write its temporary copy out as well.
  if (data->kitDoneAfterRun()) kit->close();
  rollback.stop();
  data->setInstallState(0, LoadResString("IDS_INSTALL_FINISH"), 100);
  return 0;
}

WString Installer::blockingLevel(const WString& targetDir, const WString& directory) {
  // The usual cause: a file (or anything but a directory) where a level of
  // the path must be a directory. The first such level is the one to name.
  size_t next = targetDir.size();
  while (next <= directory.size()) {
    size_t slash = directory.find(u'/', next);
    if (slash == WString::npos) slash = directory.size();
    const WString level = directory.substr(0, slash);
    const FileStatus status = file_status(narrow_lib(level));
    if (status.type != FileType::kNone && status.type != FileType::kDirectory) return level;
    next = slash + 1;
  }
  return directory;
}

bool Installer::compareFiles(const WString& path, const _FILETIME& time) {
  return decide_entry_at(path, time) != EntryAction::kKeep;
}

DWORD Installer::stopOnError(DWORD code, unsigned long progress, const WString& path, int errnoValue,
                             const char* reasonKey) {
  if (processData != nullptr) {
    if (errnoValue < 0) errnoValue = FileSystem::GetLastErrno();
    processData->setFailure(path, errnoValue, reasonKey);
    processData->setInstallState(code, LoadResString("IDS_INSTALL_ERROR"), static_cast<int>(progress));
  }
  return rollback.rollback(code);
}

DWORD Installer::cancelRun(unsigned long progress) {
  // Published before the rollback: a waiting dialog stops polling at once and
  // may show the error page, whose text this is; the worker then restores the
  // target (InstallThread::join waits for that).
  processData->setInstallState(kErrorCancelled, LoadResString("IDS_ERROR_FINISH"),
                               static_cast<int>(progress));
  return rollback.rollback(kErrorCancelled);
}
