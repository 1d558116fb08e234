// messageBox: the modal message dialog of the wizard.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/front_end.h"
#include "app/wnd.h"
#include "platform/wide_string.h"

// The flags and answers are the front end's (kMb* in front_end.h).

// Shows `text` literally (a "%" in it is no format) in a modal dialog, runs
// it until it is answered and destroys it. When `owner` is not null the box
// is titled owner->getTitle() and, when the owner has a window
// (getParentWindow), is transient for it and centred on it, so that the
// window manager keeps it on top of the wizard instead of framing it as a
// window of its own. The buttons carry the current language's texts
// (IDS_BUTTON_YES, IDS_BUTTON_NO, IDS_BUTTON_OK, with their access keys), not
// GTK's, which follow the locale and not the language of the wizard; GTK's
// stock labels only when the tables give none. The texts reach GTK as UTF-8
// whatever the locale, as GTK requires. Main thread only; GTK must be
// initialised. Runs a nested main loop, so other GTK callbacks may run
// meanwhile. `interrupted` (may be empty) is asked a few times a second while
// the box waits: true closes it as unanswered (kMbResultNone), so that a
// termination signal ends the program even while a box is open.
unsigned messageBox(CWnd* owner, const WString& text, unsigned flags,
                    const std::function<bool()>& interrupted = nullptr);

// A question box of the same kind (kMbQuestion), with two buttons of the
// caller's instead of Yes and No: `yes` answers kMbResultYes, `no`
// kMbResultNo, each label with its access key ("_"), neither with GTK's
// Yes or No icon, which would say something else. `no` comes first and
// has the focus, so that Return alone does the cautious thing. Closed
// unanswered (Escape, the window's close, `interrupted`): kMbResultNone.
unsigned askBox(CWnd* owner, const WString& text, const WString& yes, const WString& no,
                const std::function<bool()>& interrupted = nullptr);

// The same box for a window that is not a CWnd (a page's folder chooser):
// transient for `parent` and titled with its title; standalone and untitled
// when `parent` is null.
unsigned messageBoxFor(GtkWindow* parent, const WString& text, unsigned flags,
                       const std::function<bool()>& interrupted = nullptr);

// The width a window manager's title bar needs for `title` in `widget`'s
// font (its style set): the text in the bold type title bars use, and about
// a line's height each for the window's icon and its buttons. Main thread.
int titleBarWidth(GtkWidget* widget, const char* title);
