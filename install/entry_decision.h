// What a run does with one kit entry, decided in one place so that the
// installer, the dry run and the space check before a run cannot drift
// apart: copy a missing file, replace an older one, keep one as new or newer,
// or refuse when something that is no file stands where the template goes.
//
// Times are compared in whole seconds on both sides: the installer gives
// every file it writes the entry's time in whole seconds, so an entry with a
// sub-second time must count as up to date once installed.
//
// Any thread; reads only.
#pragma once

#include <cstdint>

#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/wide_string.h"

enum class EntryAction {
  kCopy,     // nothing stands there: the file is written
  kReplace,  // an older file, or a symbolic link, stands there: backed up
             // (the link itself, never what it points at), then written
  kKeep,     // a regular file as new as the entry or newer: left alone
  kRefuse,   // a directory, FIFO, socket or device, a file where one of
             // the path's directories must be, or a status that cannot be
             // read: the run fails there
};

// The decision for an entry of time `entryTime` where lstat gave `existing`
// (file_status). A symbolic link is decided by what it points to
// (`pointedTo`, the followed status; null or none: nothing usable): a link
// to a regular file as new as the entry or newer is a person's choice and
// stays; a link to an older file, to nothing or to anything else is
// replaced (the link itself is moved away: nothing is ever written through
// it). Its own time says nothing about what it points at.
EntryAction decide_entry(const FileStatus& existing, const _FILETIME& entryTime,
                         const FileStatus* pointedTo = nullptr);

// The same for the file at `path`, read with file_status (lstat; a link's
// target with stat). A path that does not convert to the locale's encoding
// is refused.
EntryAction decide_entry_at(const WString& path, const _FILETIME& entryTime);

// The word for an action, as the dry run and --json print it: "copy",
// "replace", "keep", "refuse".
const char* entry_action_word(EntryAction action);
