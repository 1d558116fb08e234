// Helpers for the GUI tests and the screenshot program: a wizard-sized window
// with a page area, event pumping, and a driver that answers modal dialogs
// from inside their own main loop.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace gui_test {

// Runs pending GTK events until none is left.
void pumpEvents();

// Runs the main loop for `milliseconds`, handling whatever arrives.
void pumpFor(int milliseconds);

// A top-level window as the controller makes it, with 50 empty pixels at
// the bottom where the controller has its buttons: at least 500 x 360,
// growing with what it shows; the page area fills the rest. Destroyed with
// the object.
class WizardWindow {
 public:
  WizardWindow();
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  // Shows the window and waits until it is mapped and allocated.
  void showAndWait();
  // Shows `widgets` with the containers they are in (a page's root and
  // boxes), as WizardDialogPage::show does for a whole page.
  static void showWidgets(const std::vector<GtkWidget*>& widgets);

  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;  // a GtkVBox, where pages pack their root
};

// Position and size of `widget` inside `top` (an ancestor), from the
// allocations.
struct Box {
  int x, y, width, height;
};
Box boxIn(GtkWidget* top, GtkWidget* widget);

// Writes what `window` shows as a PNG at `path`; false when it cannot.
bool savePng(GtkWidget* window, const std::string& path);

// Calls `step` from a timeout every `intervalMs` while a nested main loop
// (gtk_dialog_run) runs; `step` returns true when it is done. Returns the
// source id.
guint driveDialogs(std::function<bool()> step, int intervalMs = 20);

// Removes every driver that has not finished (a test that failed early).
void stopDrivers();

// The visible top-level window of `type` (for example GTK_TYPE_MESSAGE_DIALOG),
// or null.
GtkWidget* findToplevel(GType type);

// The button of `dialog` that answers `response`, or null.
GtkWidget* dialogButton(GtkWidget* dialog, gint response);

// Sends a delete event to `window`, as the window manager's close does.
void sendDelete(GtkWidget* window);

}  // namespace gui_test
