// messageBox: the modal message dialog of the wizard.
#pragma once

#include <functional>

#include "app/front_end.h"
#include "app/wnd.h"
#include "platform/wide_string.h"

// The flags and answers are the front end's (kMb* in front_end.h).

// Shows `text` literally (a "%" in it is no format) in a modal dialog without
// parent, titled with owner->getTitle() when `owner` is not null, runs it
// until it is answered and destroys it. The texts reach GTK as UTF-8 whatever
// the locale, as GTK requires. Main thread only; GTK must be initialised. Runs a
// nested main loop, so other GTK callbacks may run meanwhile. `interrupted`
// (may be empty) is asked a few times a second while the box waits: true
// closes it as unanswered (kMbResultNone), so that a termination signal ends
// the program even while a box is open.
unsigned messageBox(CWnd* owner, const WString& text, unsigned flags,
                    const std::function<bool()>& interrupted = nullptr);
