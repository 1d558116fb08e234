#include "install/installer.h"

#include <cstdint>
#include <string>

#include "app/string_resources.h"
#include "install/kit_container.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

DWORD Installer::run(InstallProcessData* data) {
  processData = data;
  if (data == nullptr) return kErrorInvalidParameter;

  InstallProcessData::Kit* kit = nullptr;
  WString targetDir;
  data->get(kit, targetDir);

  DWORD result = rollback.start(targetDir);
  if (result != 0) return stopOnError(result, 0);
  if (kit == nullptr) return stopOnError(kErrorInvalidParameter, 0);

  // The reader refuses such kits already; this keeps the promise for any kit
  // handed to the worker, before a single file is touched.
  for (const auto& entry : kit->entries) {
    if (!config::is_safe_entry_name(entry.name)) return stopOnError(kErrorInvalidData, 0);
  }

  const size_t count = kit->entries.size();
  WString madeDirectory;  // the last directory known to exist (made or checked)
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = kit->entries[i];
    WString name = entry.name;
    replace_all(name, kBadPathSeparator, kPathSeparator);
    const WString fullPath = targetDir + name;
    const unsigned long percent = static_cast<unsigned long>(static_cast<uint64_t>(i) * 100 / count);
    data->setInstallState(0, fullPath, static_cast<int>(percent));

    if (compareFiles(fullPath, entry.lastWriteTime)) {
      bool existed = true;
      result = rollback.storeRBFile(fullPath, &existed);
      if (!existed) {
        // Recorded before the file is written, so that a failure half-way
        // through writing it still removes it.
        rollback.addRBFile(fullPath);
      } else if (result != 0) {
        return stopOnError(result, percent);
      }

      const size_t slash = fullPath.find_last_of(u'/');
      if (slash != WString::npos) {
        const WString directory = fullPath.substr(0, slash);
        // Kits list their files directory by directory: ask once per run of
        // entries in the same directory, not once per file.
        if (directory != madeDirectory) {
          result = rollback.makeDirectoryTree(directory);
          if (result != 0) return stopOnError(result, percent);
          madeDirectory = directory;
        }
      }

      result = kit->copy(static_cast<unsigned long>(i), fullPath);
      if (result != 0) return stopOnError(result, percent);
    }

    if (data->isCancelled()) return cancelRun(percent);
  }

  rollback.stop();
  data->setInstallState(0, LoadResString("IDS_INSTALL_FINISH"), 100);
  return 0;
}

bool Installer::compareFiles(const WString& path, const _FILETIME& time) {
  HANDLE handle = kInvalidHandle;
  if (FileSystem::CreateFile(path, kGenericRead, 0, kOpenExisting, handle) != 0 ||
      handle == kInvalidHandle) {
    return true;
  }
  _FILETIME existing = {0, 0};
  const DWORD timeResult = FileSystem::GetFileTime(handle, nullptr, nullptr, &existing);
  FileSystem::CloseHandle(handle);
  // A time that cannot be read is taken as older: the file is backed up and
  // replaced, which a rollback can undo; keeping a stale file could not be.
  if (timeResult != 0) return true;
  if (existing.dwHighDateTime != time.dwHighDateTime) {
    if (existing.dwHighDateTime < time.dwHighDateTime) return true;
  } else if (existing.dwLowDateTime < time.dwLowDateTime) {
    return true;
  }
  // Opening a directory for reading succeeds; it is never an up-to-date copy
  // of a file, and the run must fail on it rather than skip it.
  return is_directory(path);
}

DWORD Installer::stopOnError(DWORD code, unsigned long progress) {
  if (processData != nullptr) {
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
