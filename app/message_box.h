// messageBox: the modal message dialog of the wizard.
#pragma once

#include "app/wnd.h"
#include "platform/wide_string.h"

// Flags: bits 24..31 choose the kind (1 error, 2 question, else plain without
// icon), bits 0..7 the buttons (2 Yes and No, else OK).
constexpr unsigned kMbKindShift = 24;
constexpr unsigned kMbError = 1u << kMbKindShift;     // GTK_MESSAGE_ERROR
constexpr unsigned kMbQuestion = 2u << kMbKindShift;  // GTK_MESSAGE_QUESTION
constexpr unsigned kMbOk = 1;
constexpr unsigned kMbYesNo = 2;

// Results.
constexpr unsigned kMbResultNone = 0;  // closed, cancelled or deleted
constexpr unsigned kMbResultYes = 1;
constexpr unsigned kMbResultNo = 2;
constexpr unsigned kMbResultOk = 3;

// Shows `text` literally (a "%" in it is no format) in a modal dialog without
// parent, titled with owner->getTitle() when `owner` is not null, runs it
// until it is answered and destroys it. The texts reach GTK as UTF-8 whatever
// the locale, as GTK requires. Main thread only; GTK must be initialised. Runs a
// nested main loop, so other GTK callbacks may run meanwhile.
unsigned messageBox(CWnd* owner, const WString& text, unsigned flags);
