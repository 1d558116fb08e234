// What recovery did, and what it left alone, in the person's language: the
// texts that every start (wizard, console, dry run) says before anything
// else. No GTK.
//
// Main thread.
#pragma once

#include <functional>
#include <vector>

#include "install/recovery.h"
#include "install/state_directory.h"
#include "platform/wide_string.h"

// The text of a dead run undone: whole, or with what was kept where and the
// paths left alone.
WString recoveredText(const RecoveryReport& report);

// The text of a journal left alone, with why.
WString leftAloneText(const IgnoredJournal& journal);

// The text that refuses a start because the state folder cannot be used,
// or empty for kNone (and kNoLocation, which the home directory's own check
// refuses).
WString stateRefusalText(StateRefusal refusal, const std::string& path, int error);

// Undoes the registered runs of this user that died, and tells what it did
// and what it left alone (each journal left alone once, ever), one text to
// `say` each. The state folder is made when missing: every run registers
// there. Returns the text that refuses the start when the folder cannot be
// used or made (nothing was done then), else empty.
WString recoverAndTell(const std::function<void(const WString&)>& say);

// Tells the journals in the templates directory `dir` that no registration of
// this user names (once each); `note` false: a look that writes nothing
// (a dry run), which tells them all.
void tellForeignJournals(const WString& dir, bool note, const std::function<void(const WString&)>& say);
