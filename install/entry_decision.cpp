/*
 * Turns what stands at an entry's destination into one action: a missing path is copied, a regular
 * file is compared with the entry by whole seconds, a symbolic link is judged by the status it
 * leads to, and everything else is refused. decide_entry_at reads the statuses and hands them to
 * decide_entry, and entry_action_word names the result.
 */
#include "install/entry_decision.h"

#include <cerrno>
#include <string>

#include "platform/text_utils.h"

EntryAction decide_entry(const FileStatus& existing, const _FILETIME& entryTime, const FileStatus* pointedTo) {
  switch (existing.type) {
    case FileType::kNone:
      // A file where a directory of the path must be (ENOTDIR) fails the run
      // as surely as a directory where the file must be.
      return existing.error == ENOENT ? EntryAction::kCopy : EntryAction::kRefuse;
    case FileType::kSymbolicLink:
      if (pointedTo != nullptr && pointedTo->type == FileType::kRegular &&
          pointedTo->modified >= static_cast<time_t>(FileTimeToEpoch(entryTime))) {
        return EntryAction::kKeep;
      }
      return EntryAction::kReplace;
    // Both sides are compared as time_t, so a file written in the same second as the entry is
    // kept; for example, an entry at 100.7 s against a file at 100 s gives kKeep, and only a
    // strictly older file is replaced.
    case FileType::kRegular:
      return existing.modified < static_cast<time_t>(FileTimeToEpoch(entryTime)) ? EntryAction::kReplace
                                                                                : EntryAction::kKeep;
    case FileType::kDirectory:
    case FileType::kOther:
      break;
  }
  return EntryAction::kRefuse;
}

EntryAction decide_entry_at(const WString& path, const _FILETIME& entryTime) {
  const std::string narrow = narrow_lib(path);
  // An empty conversion is taken as a failed one, so no status is read for it.
  if (narrow.empty()) return EntryAction::kRefuse;
  const FileStatus existing = file_status(narrow);
  if (existing.type != FileType::kSymbolicLink) return decide_entry(existing, entryTime);
  const FileStatus pointedTo = followed_file_status(narrow);
  return decide_entry(existing, entryTime, &pointedTo);
}

const char* entry_action_word(EntryAction action) {
  switch (action) {
    case EntryAction::kCopy:
      return "copy";
    case EntryAction::kReplace:
      return "replace";
    case EntryAction::kKeep:
      return "keep";
    case EntryAction::kRefuse:
      break;
  }
  return "refuse";
}
