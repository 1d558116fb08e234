#include "tests/app/gui_support.h"

#include <chrono>
#include <set>

#include "app/wizard_pages.h"

namespace gui_test {

void pumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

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
  GdkGeometry hints = {};
  hints.min_width = hints.max_width = hints.base_width = 500;
  hints.min_height = hints.max_height = hints.base_height = 360;
  gtk_window_set_geometry_hints(
      GTK_WINDOW(window), window, &hints,
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_show(fixed);
}

WizardWindow::~WizardWindow() {
  gtk_widget_destroy(window);
  pumpEvents();
}

void WizardWindow::addButtonStrip(const std::string& back, const std::string& next,
                                  const std::string& cancel) {
  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator, 480, 5);
  gtk_fixed_put(GTK_FIXED(fixed), separator, 10, 310);
  gtk_widget_show(separator);
  const std::string* texts[3] = {&back, &next, &cancel};
  const int xs[3] = {230, 310, 410};
  for (int i = 0; i < 3; ++i) {
    buttons[i] = gtk_button_new_with_label(texts[i]->c_str());
    gtk_widget_set_size_request(buttons[i], 80, 30);
    fit_button_label(buttons[i]);
    gtk_fixed_put(GTK_FIXED(fixed), buttons[i], xs[i], 320);
    gtk_widget_show(buttons[i]);
  }
}

void WizardWindow::showAndWait() {
  gtk_widget_show(window);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    pumpEvents();
    if (gtk_widget_get_mapped(window) && fixed->allocation.width == 500 &&
        fixed->allocation.height == 360)
      break;
    g_usleep(5000);
  }
  pumpFor(50);
}

void WizardWindow::showWidgets(const std::vector<GtkWidget*>& widgets) {
  for (GtkWidget* w : widgets) gtk_widget_show(w);
}

Box boxIn(GtkWidget* fixed, GtkWidget* widget) {
  return Box{widget->allocation.x - fixed->allocation.x, widget->allocation.y - fixed->allocation.y,
             widget->allocation.width, widget->allocation.height};
}

namespace {
struct Driver {
  std::function<bool()> step;
  guint id = 0;
};
std::set<Driver*> g_drivers;

gboolean driveStep(gpointer data) { return static_cast<Driver*>(data)->step() ? FALSE : TRUE; }
void deleteStep(gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  g_drivers.erase(driver);
  delete driver;
}
}  // namespace

guint driveDialogs(std::function<bool()> step, int intervalMs) {
  auto* driver = new Driver{std::move(step), 0};
  g_drivers.insert(driver);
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
  event->any.window = GDK_WINDOW(g_object_ref(window->window));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace gui_test
