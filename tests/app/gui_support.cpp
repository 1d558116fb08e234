/*
 * Helpers for GTK tests: running the main loop while events wait or for a set time, a hidden
 * wizard-shaped window with a page area above a 50-pixel button strip, widget geometry and PNG
 * screenshots, and timed callbacks that act on dialogs shown by modal calls. Each callback lives
 * in a shared set until its GLib source is destroyed, either because it reported itself done or
 * because stopDrivers removed it.
 */
#include "tests/app/gui_support.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "app/wizard_pages.h"

namespace gui_test {

void pumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// This always waits the full time, even when idle, and sleeps 2 ms between checks instead of
// spinning.
void pumpFor(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(2000);
  }
}

WizardWindow::WizardWindow() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* layout = gtk_vbox_new(FALSE, 0);
  GtkWidget* frame = gtk_alignment_new(0.0f, 0.0f, 1.0f, 1.0f);
  setMinimumSize(frame, 500, 360);
  gtk_container_add(GTK_CONTAINER(frame), layout);
  gtk_container_add(GTK_CONTAINER(window), frame);
  area = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), area, TRUE, TRUE, 0);
  // Where the controller has its separator and buttons.
  GtkWidget* strip = gtk_hbox_new(FALSE, 0);
  gtk_widget_set_size_request(strip, -1, 50);
  gtk_box_pack_start(GTK_BOX(layout), strip, FALSE, FALSE, 0);
  // Only the frame is shown here, so the window stays hidden until showAndWait.
  gtk_widget_show_all(frame);
}

WizardWindow::~WizardWindow() {
  gtk_widget_destroy(window);
  // Pumping handles the destruction before the next test window appears.
  pumpEvents();
}

void WizardWindow::showAndWait() {
  gtk_widget_show(window);
  // Waits up to 5 s for the window to be mapped at its requested size, then 50 ms more so it is
  // drawn.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    pumpEvents();
    GtkRequisition wanted;
    gtk_widget_size_request(window, &wanted);
    if (gtk_widget_get_mapped(window) && window->allocation.width == wanted.width &&
        window->allocation.height == wanted.height)
      break;
    g_usleep(5000);
  }
  pumpFor(50);
}

void WizardWindow::showWidgets(const std::vector<GtkWidget*>& widgets) {
  for (GtkWidget* w : widgets) {
    // A page's widgets may sit in hidden containers, so each ancestor up to the window is shown
    // too. The window is left to showAndWait.
    for (GtkWidget* p = w; p != nullptr && !GTK_IS_WINDOW(p); p = gtk_widget_get_parent(p)) gtk_widget_show(p);
  }
}

Box boxIn(GtkWidget* top, GtkWidget* widget) {
  // Allocations are relative to the nearest ancestor with a window of its
  // own (a text area's viewport has one): GTK translates.
  gint x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  // Only the position is translated. The size comes straight from the allocation.
  return Box{x, y, widget->allocation.width, widget->allocation.height};
}

bool savePng(GtkWidget* window, const std::string& path) {
  // Pending drawing is handled and flushed first, so the pixels read are the finished ones.
  pumpFor(150);
  gdk_window_process_all_updates();
  gdk_flush();
  gint width = 0, height = 0;
  gdk_drawable_get_size(window->window, &width, &height);
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0,
                                                 width, height);
  if (shot == nullptr) return false;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr) != FALSE;
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
    g_error_free(error);
  }
  g_object_unref(shot);
  return ok;
}

namespace {
struct Driver {
  std::function<bool()> step;
  guint id = 0;
};
std::set<Driver*> g_drivers;

// A step returns true when it is done. FALSE then ends the source, which runs deleteStep.
gboolean driveStep(gpointer data) { return static_cast<Driver*>(data)->step() ? FALSE : TRUE; }
void deleteStep(gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  // A driver leaves the set and is freed here only, however its source ended.
  g_drivers.erase(driver);
  delete driver;
}
}  // namespace

guint driveDialogs(std::function<bool()> step, int intervalMs) {
  auto* driver = new Driver{std::move(step), 0};
  g_drivers.insert(driver);
  // The first step runs after intervalMs, then again every intervalMs until it returns true.
  driver->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(intervalMs), driveStep,
                                  driver, deleteStep);
  return driver->id;
}

void stopDrivers() {
  while (!g_drivers.empty()) g_source_remove((*g_drivers.begin())->id);
}

GtkWidget* findToplevel(GType type) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // Unmapped windows are skipped. Of several matches, the last in the list is returned.
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_mapped(w)) found = w;
  }
  g_list_free(all);
  return found;
}

GtkWidget* dialogButton(GtkWidget* dialog, gint response) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(
      GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), w) == response) found = w;
  }
  g_list_free(children);
  return found;
}

void sendDelete(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event holds its own reference to the GdkWindow, which gdk_event_free drops. Delivering it
  // runs the window's delete-event handlers.
  event->any.window = GDK_WINDOW(g_object_ref(window->window));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace gui_test
