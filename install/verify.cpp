#include "install/verify.h"

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "install/entry_decision.h"
#include "install/install_record.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/sha256.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

namespace {

uint64_t ticks_of(const _FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// How a file's bytes compare with the recorded ones, once they had to be
// read.
enum class Bytes { kSame, kDifferent, kStopped };

// Reads the regular file `relative` that `seen` describes and compares its
// SHA-256 with `digest`. The open never follows a link and never waits; a
// file swapped for anything else since its status was read counts as what
// it now is: ELOOP (a link) or ENOTSUP (no regular file) in `error`.
Bytes compare_bytes(int targetFd, const std::string& relative, const FileStatus& seen, const Sha256Digest& digest,
                    const std::function<bool()>& stop, int& error) {
  error = 0;
  UniqueFd parent;
  std::string name;
  if ((error = open_parent_below(targetFd, relative, parent, name)) != 0) return Bytes::kDifferent;
  UniqueFd file;
  if ((error = open_unnoticed_at(parent.get(), name, file)) != 0) return Bytes::kDifferent;
  const FileStatus opened = status_at(file.get(), std::string());
  if (opened.type != FileType::kRegular || opened.device != seen.device || opened.inode != seen.inode) {
    error = opened.type == FileType::kNone ? opened.error : ENOTSUP;
    return Bytes::kDifferent;
  }
  Sha256Digest actual{};
  error = hash_open_file(file.get(), actual, stop);
  if (error == ECANCELED) {
    error = 0;
    return Bytes::kStopped;
  }
  if (error != 0) return Bytes::kDifferent;
  return actual == digest ? Bytes::kSame : Bytes::kDifferent;
}

// Something that is no regular file where one belongs, or in its path: a
// link or another type at the name, a link (ELOOP) or a file (ENOTDIR)
// where a folder must be.
bool in_the_way(const FileStatus& status) {
  if (status.type == FileType::kNone) return status.error == ELOOP || status.error == ENOTDIR;
  return status.type != FileType::kRegular;
}

}  // namespace

const char* verify_state_word(VerifyState state) {
  switch (state) {
    case VerifyState::kOk:
      return "ok";
    case VerifyState::kChanged:
      return "changed";
    case VerifyState::kOutdated:
      return "outdated";
    case VerifyState::kRemoved:
      return "removed";
    case VerifyState::kForeign:
      return "foreign";
    case VerifyState::kMissing:
      return "missing";
    case VerifyState::kUnreadable:
      break;
  }
  return "unreadable";
}

VerifyEnd verify_target(const std::string& target, const VerifySources& sources, const std::function<bool()>& stop,
                        const std::function<void(const VerifiedFile&)>& visit) {
  VerifyEnd end;
  UniqueFd targetFd;
  if ((end.error = open_directory(target, targetFd)) != 0) return end;

  static const std::vector<RecordedFile> kNoFiles;
  const std::vector<RecordedFile>& recorded = sources.record != nullptr ? sources.record->files : kNoFiles;
  std::unordered_map<std::string, size_t> recordLine;
  recordLine.reserve(recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) recordLine.emplace(recorded[i].path, i);
  std::vector<bool> recordSeen(recorded.size(), false);

  // The kit's paths, each once at its first entry, with the newest time any
  // of its entries has: a path listed twice ends up with what the newer
  // entry says, as the run leaves it.
  struct KitPath {
    size_t entry;
    std::string relative;
    _FILETIME newest;
  };
  std::vector<KitPath> kitPaths;
  if (sources.kit != nullptr) {
    std::unordered_map<std::string, size_t> first;
    for (size_t i = 0; i < sources.kit->size(); ++i) {
      const config::KitFileEntry& entry = (*sources.kit)[i];
      std::string relative = narrow_lib(entry.name);
      if (!relative.empty()) {
        const auto known = first.find(relative);
        if (known != first.end()) {
          KitPath& path = kitPaths[known->second];
          if (ticks_of(entry.lastWriteTime) > ticks_of(path.newest)) path.newest = entry.lastWriteTime;
          continue;
        }
        first.emplace(relative, kitPaths.size());
      }
      kitPaths.push_back({i, std::move(relative), entry.lastWriteTime});
    }
  }

  // One file: `line` its record line or null, `kit` its kit path or null.
  auto decide = [&](const std::string& relative, const RecordedFile* line, const KitPath* kit,
                    VerifiedFile& file) -> bool {
    file = VerifiedFile();
    file.relative = relative;
    file.recorded = line != nullptr;
    if (kit != nullptr) file.kitEntry = kit->entry;
    if (relative.empty()) {
      file.state = VerifyState::kMissing;
      return true;
    }
    const FileStatus status = status_below(targetFd.get(), relative);
    if (in_the_way(status)) {
      file.state = VerifyState::kForeign;
      return true;
    }
    if (status.type == FileType::kNone) {
      if (status.error != ENOENT) {
        file.state = VerifyState::kUnreadable;
        file.error = status.error;
      } else {
        file.state = line != nullptr ? VerifyState::kRemoved : VerifyState::kMissing;
      }
      return true;
    }
    file.outdated = kit != nullptr && decide_entry(status, kit->newest) == EntryAction::kReplace;
    if (line != nullptr) {
      if (status.size != line->size) {
        file.changed = true;
      } else if (static_cast<int64_t>(status.modifiedTime.tv_sec) != line->modified) {
        int error = 0;
        const Bytes bytes = compare_bytes(targetFd.get(), relative, status, line->digest, stop, error);
        if (bytes == Bytes::kStopped) return false;
        if (error == ELOOP || error == ENOTSUP) {
          file.state = VerifyState::kForeign;
          file.outdated = false;
          return true;
        }
        if (error != 0) {
          file.state = VerifyState::kUnreadable;
          file.error = error;
          file.outdated = false;
          return true;
        }
        file.changed = bytes == Bytes::kDifferent;
      }
    }
    // A changed file whose kit version is newer than what the program last
    // left there: the person's edit kept the kit's fix out, whatever the
    // file's own time says.
    if (file.changed && kit != nullptr && line != nullptr &&
        line->modified < static_cast<int64_t>(FileTimeToEpoch(kit->newest))) {
      file.outdated = true;
    }
    file.state = file.changed ? VerifyState::kChanged : file.outdated ? VerifyState::kOutdated : VerifyState::kOk;
    return true;
  };

  VerifiedFile file;
  for (const KitPath& kit : kitPaths) {
    if (stop && stop()) {
      end.stopped = true;
      return end;
    }
    const RecordedFile* line = nullptr;
    if (!kit.relative.empty()) {
      const auto found = recordLine.find(kit.relative);
      if (found != recordLine.end()) {
        line = &recorded[found->second];
        recordSeen[found->second] = true;
      }
    }
    if (!decide(kit.relative, line, &kit, file)) {
      end.stopped = true;
      return end;
    }
    visit(file);
  }
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (recordSeen[i]) continue;
    if (stop && stop()) {
      end.stopped = true;
      return end;
    }
    if (!decide(recorded[i].path, &recorded[i], nullptr, file)) {
      end.stopped = true;
      return end;
    }
    visit(file);
  }
  return end;
}
