// What stands in a templates directory against what should: the directory's
// install record (install_record.h: what the last run left there) and the
// kit's entry table (its names and times), file by file, for --verify.
//
// Nothing is made, written, locked or recovered, and no time moves: every
// path is reached below the directory without following a link (file_at.h),
// only status reads are made unless a file's bytes must be compared, and
// those are read with the access time left alone where the system allows it
// (open_unnoticed_at). A FIFO, device or link is never opened.
//
// One state per file, in this order of precedence:
//   kForeign    - something that is no regular file stands there (a link, a
//                 directory, a FIFO, a device) or in its path (a link or a
//                 file where one of its folders must be);
//   kUnreadable - its status, or its bytes when they had to be compared,
//                 could not be read (the errno says why): nothing is claimed;
//   kRemoved    - in the record, nothing there now;
//   kMissing    - in the kit, not in the record, nothing there;
//   kChanged    - in the record, and the bytes are not the recorded ones;
//   kOutdated   - the kit has a newer file than the one there (decide_entry
//                 would replace it), and its bytes are the recorded ones or
//                 it is not in the record;
//   kOk         - none of these.
// A file both changed and outdated is kChanged, with both flags set: the
// person's own change is what a look at the directory must not miss.
//
// The record decides a file's bytes: its size and time equal the recorded
// ones, ok without reading; another size, changed without reading; the same
// size at another time, the SHA-256 of its bytes against the recorded one.
//
// Error style: the value returned; nothing thrown but std::bad_alloc.
// Threads: any; nothing shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/install_record.h"
#include "install/kit_container.h"

enum class VerifyState { kOk, kChanged, kOutdated, kRemoved, kForeign, kMissing, kUnreadable };

// Every state, in the order of VerifyState (for counts and their names).
constexpr size_t kVerifyStateCount = 7;

// The word for a state, as --verify prints it: "ok", "changed", "outdated",
// "removed", "foreign", "missing", "unreadable".
const char* verify_state_word(VerifyState state);

struct VerifiedFile {
  VerifyState state = VerifyState::kOk;
  // Relative to the templates directory, "/" between levels, as the system
  // takes it; empty for a kit entry whose name the locale cannot write.
  std::string relative;
  // The kit's entry for it (the first of a path listed twice), or kNoEntry.
  static constexpr size_t kNoEntry = static_cast<size_t>(-1);
  size_t kitEntry = kNoEntry;
  bool recorded = false;  // the record has a line for it
  bool changed = false;   // its bytes are not the recorded ones
  bool outdated = false;  // the kit's file is newer than the one there
  int error = 0;          // kUnreadable: why
};

// What the directory is compared with; either may be missing (null), not
// both for a useful answer.
struct VerifySources {
  const InstallRecord* record = nullptr;
  const std::vector<config::KitFileEntry>* kit = nullptr;
};

struct VerifyEnd {
  int error = 0;         // the errno of opening the templates directory
  bool stopped = false;  // `stop` said so: the files not yet handed over are not
};

// Compares every file of the kit (in its order, each path once) and then
// every file of the record that the kit does not have (in the record's
// order) with what stands below `target` (the directory's bytes, no
// trailing "/"; the directory itself may be reached through a link), and
// hands each to `visit` as soon as it is decided. A kit entry whose name the
// locale cannot write counts as missing (no run could put it there). `stop`
// (may be null) is asked before each file and while a file's bytes are
// read: a file whose reading it stopped is not handed over.
VerifyEnd verify_target(const std::string& target, const VerifySources& sources,
                        const std::function<bool()>& stop,
                        const std::function<void(const VerifiedFile&)>& visit);
