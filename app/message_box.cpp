#include "app/message_box.h"

#include <string>

#include "app/gtk_text.h"
#include "app/string_resources.h"

namespace {

// How often an open box asks whether the run must end.
constexpr guint kInterruptPollMilliseconds = 50;

// One button of a box: `label` with its access key, and the icon of GTK's
// own button of that meaning (`stockId`, shown where the theme shows icons
// on buttons, as GTK's would be; none when null).
void addButton(GtkWidget* dialog, const WString& label, const gchar* stockId, gint response) {
  GtkWidget* button = gtk_button_new_with_mnemonic(gtk_text(label).c_str());
  if (stockId != nullptr) {
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_stock(stockId, GTK_ICON_SIZE_BUTTON));
  }
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
}

// The button of the table's text `key`; GTK's stock button when the current
// language has no text for it (no language chosen yet).
void addButton(GtkWidget* dialog, const char* key, const gchar* stockId, gint response) {
  const WString label = LoadResString(key);
  if (label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), stockId, response);
    return;
  }
  addButton(dialog, label, stockId, response);
}

// A box keeps to the screen whatever its text and the font: buttons too
// wide side by side go one above the other, and a text too tall for what
// the rest of the box leaves (a long list at a large font) scrolls, so the
// buttons stay in reach and nothing is cut. A tenth of the screen is left
// to the window's frame.
void fitToScreen(GtkWidget* dialog) {
  GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(dialog));
  const int width = gdk_screen_get_width(screen) * 9 / 10;
  const int height = gdk_screen_get_height(screen) * 9 / 10;
  GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  GtkRequisition wanted;
  gtk_widget_size_request(actions, &wanted);
  if (wanted.width > width) gtk_orientable_set_orientation(GTK_ORIENTABLE(actions), GTK_ORIENTATION_VERTICAL);
  gtk_widget_size_request(dialog, &wanted);
  if (wanted.height <= height) return;
  // The message's label, first in its area.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* label = children != nullptr && GTK_IS_LABEL(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (label == nullptr) return;
  GtkRequisition text;
  gtk_widget_size_request(label, &text);
  const int room = text.height - (wanted.height - height);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  g_object_ref(label);
  gtk_container_remove(GTK_CONTAINER(area), label);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), label);
  g_object_unref(label);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(scroller))), GTK_SHADOW_NONE);
  // A quarter of the screen at least, however much else the box holds.
  gtk_widget_set_size_request(scroller, -1, room > height / 4 ? room : height / 4);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scroller, 0);
  gtk_widget_show_all(scroller);
}

// A box is at least as wide as a window manager's title bar needs for
// `title` (titleBarWidth); a box of a short text would have its title cut
// ("Install…ration"). Never wider than the screen allows (fitToScreen's
// margin).
void fitTitle(GtkWidget* dialog, const char* title) {
  if (title == nullptr || *title == '\0') return;
  gtk_widget_ensure_style(dialog);
  const int screen = gdk_screen_get_width(gtk_window_get_screen(GTK_WINDOW(dialog))) * 9 / 10;
  int needed = titleBarWidth(dialog, title);
  if (needed > screen) needed = screen;
  GtkRequisition wanted;
  gtk_widget_size_request(dialog, &wanted);
  if (wanted.width < needed) gtk_widget_set_size_request(dialog, needed, -1);
}

// What a screen reader announces the box as: its kind in the wizard's
// language. GTK names its boxes itself ("Error", "Question") from its
// catalogue, which some of the wizard's languages lack; nothing is changed
// while no language is chosen.
void nameForScreenReaders(GtkWidget* dialog, GtkMessageType type) {
  const char* key = type == GTK_MESSAGE_ERROR      ? "IDS_BOX_ERROR"
                    : type == GTK_MESSAGE_QUESTION ? "IDS_BOX_QUESTION"
                    : type == GTK_MESSAGE_INFO     ? "IDS_BOX_INFORMATION"
                                                   : "IDS_BOX_MESSAGE";
  const std::string name = gtk_text(LoadResString(key));
  if (name.empty()) return;
  AtkObject* accessible = gtk_widget_get_accessible(dialog);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);
  atk_object_set_name(accessible, name.c_str());
}

// The labels of a question's two buttons, when the caller gives its own.
struct OwnLabels {
  const WString& yes;
  const WString& no;
};

unsigned runBox(GtkWindow* parent, const char* title, const WString& text, unsigned flags,
                const std::function<bool()>& interrupted, const OwnLabels* own = nullptr) {
  GtkMessageType type;
  switch (flags >> kMbKindShift) {
    case 1: type = GTK_MESSAGE_ERROR; break;
    case 2: type = GTK_MESSAGE_QUESTION; break;
    case 3: type = GTK_MESSAGE_INFO; break;
    default: type = GTK_MESSAGE_OTHER; break;
  }

  // The text goes through "%s" so that a "%" in it is shown as it is. Not
  // destroyed with the parent: the box is destroyed here, after its loop.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             gtk_text(text).c_str());
  // In the order GTK gives its own Yes/No pair.
  if (own != nullptr) {
    addButton(dialog, own->no, nullptr, GTK_RESPONSE_NO);
    addButton(dialog, own->yes, nullptr, GTK_RESPONSE_YES);
  } else if ((flags & 0xFFu) == kMbYesNo) {
    addButton(dialog, "IDS_BUTTON_NO", GTK_STOCK_NO, GTK_RESPONSE_NO);
    addButton(dialog, "IDS_BUTTON_YES", GTK_STOCK_YES, GTK_RESPONSE_YES);
  } else {
    addButton(dialog, "IDS_BUTTON_OK", GTK_STOCK_OK, GTK_RESPONSE_OK);
  }
  fitToScreen(dialog);
  nameForScreenReaders(dialog, type);
  if (title != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), title);
  fitTitle(dialog, title);
  if (parent != nullptr) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);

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

}  // namespace

unsigned messageBox(CWnd* owner, const WString& text, unsigned flags, const std::function<bool()>& interrupted) {
  if (owner == nullptr) return runBox(nullptr, nullptr, text, flags, interrupted);
  const std::string title = gtk_text(owner->getTitle());
  return runBox(owner->getParentWindow(), title.c_str(), text, flags, interrupted);
}

unsigned askBox(CWnd* owner, const WString& text, const WString& yes, const WString& no,
                const std::function<bool()>& interrupted) {
  const OwnLabels own{yes, no};
  if (owner == nullptr) return runBox(nullptr, nullptr, text, kMbQuestion, interrupted, &own);
  const std::string title = gtk_text(owner->getTitle());
  return runBox(owner->getParentWindow(), title.c_str(), text, kMbQuestion, interrupted, &own);
}

unsigned messageBoxFor(GtkWindow* parent, const WString& text, unsigned flags,
                       const std::function<bool()>& interrupted) {
  return runBox(parent, parent != nullptr ? gtk_window_get_title(parent) : nullptr, text, flags, interrupted);
}

int titleBarWidth(GtkWidget* widget, const char* title) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, title);
  PangoFontDescription* font = pango_font_description_copy(widget->style->font_desc);
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_font_description_free(font);
  g_object_unref(layout);
  return width + 4 * height;
}
