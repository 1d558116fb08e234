// What recovery did, and what it left alone, in the person's language: the
// texts that every start (wizard, console, dry run) says before anything
// else. No GTK.
//
// Main thread.
#pragma once

#include <functional>
#include <vector>

#include "install/engine.h"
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

// Tells what the start's recovery (install::Engine::recover) did and what it
// left alone (each journal left alone once, ever), one text to `say` each.
// Returns the text that refuses the start when the state folder could not be
// used or made (nothing was done then), else empty.
WString tellRecovery(const install::StartRecovery& recovery, const std::function<void(const WString&)>& say);

// Tells the journals left alone in a templates directory
// (install::Engine::foreignJournals), one text to `say` each.
void tellForeignJournals(const std::vector<IgnoredJournal>& journals, const std::function<void(const WString&)>& say);
