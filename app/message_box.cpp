#include "app/message_box.h"

#include <gtk/gtk.h>

#include "app/gtk_text.h"

namespace {

// How often an open box asks whether the run must end.
constexpr guint kInterruptPollMilliseconds = 50;

}  // namespace

unsigned messageBox(CWnd* owner, const WString& text, unsigned flags, const std::function<bool()>& interrupted) {
  GtkMessageType type;
  switch (flags >> kMbKindShift) {
    case 1: type = GTK_MESSAGE_ERROR; break;
    case 2: type = GTK_MESSAGE_QUESTION; break;
    default: type = GTK_MESSAGE_OTHER; break;
  }
  const GtkButtonsType buttons = (flags & 0xFFu) == kMbYesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;

  // The text goes through "%s" so that a "%" in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s",
                                             gtk_text(text).c_str());
  if (owner != nullptr)
    gtk_window_set_title(GTK_WINDOW(dialog), gtk_text(owner->getTitle()).c_str());

  struct Watch {
    GtkWidget* dialog;
    const std::function<bool()>* interrupted;
    bool fired;
  } watch{dialog, &interrupted, false};
  const guint timer = interrupted ? g_timeout_add(kInterruptPollMilliseconds,
                                                  [](gpointer data) -> gboolean {
                                                    auto* w = static_cast<Watch*>(data);
                                                    if (!(*w->interrupted)()) return TRUE;
                                                    w->fired = true;
                                                    gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_NONE);
                                                    return FALSE;
                                                  },
                                                  &watch)
                                  : 0;
  // A signal that came before the box was made must not wait for the first tick.
  if (interrupted && interrupted()) {
    if (timer != 0) g_source_remove(timer);
    gtk_widget_destroy(dialog);
    return kMbResultNone;
  }
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The timer removed itself only when it closed the box.
  if (timer != 0 && !watch.fired) g_source_remove(timer);
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_YES: return kMbResultYes;
    case GTK_RESPONSE_NO: return kMbResultNo;
    case GTK_RESPONSE_OK: return kMbResultOk;
    default: return kMbResultNone;
  }
}
