// Helpers for the GUI tests and the screenshot program: a wizard-sized window
// with a GtkFixed, event pumping, and a driver that answers modal dialogs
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

// A 500 x 360 top-level window with a GtkFixed, sized with the controller's
// geometry hints. Destroyed with the object.
class WizardWindow {
 public:
  WizardWindow();
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  // The controller's bottom strip: a separator at (10, 310) 480 x 5 and three
  // buttons 80 x 30 at (230, 320), (310, 320), (410, 320).
  void addButtonStrip(const std::string& back, const std::string& next,
                      const std::string& cancel);
  // Shows the window and waits until it is mapped and allocated.
  void showAndWait();
  // Shows `widgets` as CInstallerDlg::setCurPage does.
  static void showWidgets(const std::vector<GtkWidget*>& widgets);

  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* buttons[3] = {nullptr, nullptr, nullptr};
};

// Position and size of `widget` inside `fixed`, from the allocation.
struct Box {
  int x, y, width, height;
};
Box boxIn(GtkWidget* fixed, GtkWidget* widget);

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
