#include "app/message_box.h"

#include <gtk/gtk.h>

#include "app/gtk_text.h"

unsigned messageBox(CWnd* owner, const WString& text, unsigned flags) {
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

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_YES: return kMbResultYes;
    case GTK_RESPONSE_NO: return kMbResultNo;
    case GTK_RESPONSE_OK: return kMbResultOk;
    default: return kMbResultNone;
  }
}
