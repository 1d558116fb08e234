#include "app/wizard_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/gobject_ptr.h"
#include "app/gtk_text.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace {

// The pixel layout the pages keep at the default font: the picture column
// (158 wide) and 12 pixels on the text column, 330 wide, starting 10 from
// the top; the success page's check box at 170, the directory page's entry
// 30 high, 5 above the area's end, 10 from the window's right edge.
constexpr int kPictureGap = 12;
constexpr int kContentTop = 10;
constexpr int kMainTextWidth = 330;
constexpr int kMainTextPoints = 10;
constexpr int kCheckBoxY = 170;
constexpr int kCheckBoxGap = 6;
constexpr int kEntryHeight = 30;
constexpr int kEntryBottom = 5;
constexpr int kRightMargin = 10;
constexpr int kBrowseSize = 30;
constexpr int kRowSpacing = 10;
constexpr int kCaptionGap = 3;
constexpr int kProgressBarHeight = 20;
constexpr int kProgressSpacing = 8;

std::string resText(const char* key) { return gtk_text(LoadResString(key)); }

const char kMinWidthKey[] = "qrw5-min-width";
const char kMinHeightKey[] = "qrw5-min-height";

void raiseToMinimum(GtkWidget* widget, GtkRequisition* requisition, gpointer) {
  const int width = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kMinWidthKey));
  const int height = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kMinHeightKey));
  if (requisition->width < width) requisition->width = width;
  if (requisition->height < height) requisition->height = height;
}

}  // namespace

GtkWidget* padded(GtkWidget* child, int top, int bottom, int left, int right, float xalign, float xscale) {
  GtkWidget* alignment = gtk_alignment_new(xalign, 0.0f, xscale, 1.0f);
  gtk_alignment_set_padding(GTK_ALIGNMENT(alignment), static_cast<guint>(top), static_cast<guint>(bottom),
                            static_cast<guint>(left), static_cast<guint>(right));
  gtk_container_add(GTK_CONTAINER(alignment), child);
  return alignment;
}

int mainTextWidth(GtkWidget* widget) {
  gtk_widget_ensure_style(widget);
  const PangoFontDescription* font = widget->style != nullptr ? widget->style->font_desc : nullptr;
  if (font == nullptr) return kMainTextWidth;
  double points = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
  // An absolute size is in device pixels: 96 of them to the inch.
  if (pango_font_description_get_size_is_absolute(font)) points = points * 72.0 / 96.0;
  if (points <= kMainTextPoints) return kMainTextWidth;
  return static_cast<int>(kMainTextWidth * points / kMainTextPoints + 0.5);
}

void setMinimumSize(GtkWidget* widget, int width, int height) {
  const bool connected = g_object_get_data(G_OBJECT(widget), kMinWidthKey) != nullptr ||
                         g_object_get_data(G_OBJECT(widget), kMinHeightKey) != nullptr;
  g_object_set_data(G_OBJECT(widget), kMinWidthKey, GINT_TO_POINTER(width));
  g_object_set_data(G_OBJECT(widget), kMinHeightKey, GINT_TO_POINTER(height));
  // After the widget's own handler, which has measured its contents.
  if (!connected) g_signal_connect_after(widget, "size-request", G_CALLBACK(raiseToMinimum), nullptr);
  gtk_widget_queue_resize(widget);
}

void setAccessibleName(GtkWidget* widget, const char* utf8Label) {
  std::string name;
  for (const char* p = utf8Label; p != nullptr && *p != '\0'; ++p) {
    // "__" stands for one underscore; a single one marks the access key.
    if (*p == '_') {
      if (p[1] != '_') continue;
      ++p;
    }
    name += *p;
  }
  atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

namespace {

// How wide `text` is in one line of `widget`'s font, in pixels.
int textPixelWidth(GtkWidget* widget, const char* text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width;
}

// The text area asks for its text's whole height up to half the screen's;
// a longer text (a kit's product name may have 32 768 characters, a path
// 4 096 bytes) scrolls instead of pushing the buttons off the screen.
void capTextArea(GtkWidget* scroller, GtkRequisition* requisition, gpointer label) {
  GtkRequisition text;
  gtk_widget_size_request(GTK_WIDGET(label), &text);
  const int cap = gdk_screen_get_height(gtk_widget_get_screen(scroller)) / 2;
  requisition->width = text.width;
  requisition->height = text.height;
  if (text.height > cap) {
    GtkRequisition bar;
    gtk_widget_size_request(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)), &bar);
    gint spacing = 0;
    gtk_widget_style_get(scroller, "scrollbar-spacing", &spacing, nullptr);
    requisition->width += bar.width + spacing;
    requisition->height = cap;
  }
}

}  // namespace

GtkWidget* createMainAreaLabel(GtkWidget* parent) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // A path has no blank to wrap at: it breaks inside the word instead of
  // running out of the window.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  // The width fixes where the lines wrap; the height is what the lines need.
  gtk_widget_set_size_request(label, mainTextWidth(label), -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), label);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(scroller))), GTK_SHADOW_NONE);
  g_signal_connect_after(scroller, "size-request", G_CALLBACK(capTextArea), label);
  // GTK 2 lets a scrolled window take the focus itself when nothing in it
  // can: a Tab stop that shows nothing and has no name for a screen reader.
  gtk_widget_set_can_focus(scroller, FALSE);
  gtk_box_pack_start(GTK_BOX(parent), scroller, TRUE, TRUE, 0);
  return label;
}

GtkWidget* mainAreaOf(GtkWidget* label) { return gtk_widget_get_parent(gtk_widget_get_parent(label)); }

WizardDialogPage::WizardDialogPage(GtkWidget* area) : parent(area) {
  root = gtk_hbox_new(FALSE, kPictureGap);
  gtk_box_pack_start(GTK_BOX(parent), root, TRUE, TRUE, 0);
}

void WizardDialogPage::onShow() {}

void WizardDialogPage::show() { gtk_widget_show_all(root); }

void WizardDialogPage::hide() { gtk_widget_hide(root); }

GtkWidget* WizardDialogPage::addPicture(GdkPixbuf* picture) {
  GtkWidget* image = gtk_image_new_from_pixbuf(picture);
  widgets.push_back(image);
  // At the top left, its own size however tall the page grows.
  GtkWidget* corner = gtk_alignment_new(0.0f, 0.0f, 0.0f, 0.0f);
  gtk_container_add(GTK_CONTAINER(corner), image);
  gtk_box_pack_start(GTK_BOX(root), corner, FALSE, FALSE, 0);
  return image;
}

void WizardDialogPage::pack(GtkWidget* widget, bool grow, int padding) {
  widgets.push_back(widget);
  gtk_box_pack_start(GTK_BOX(content), widget, grow ? TRUE : FALSE, grow ? TRUE : FALSE,
                     static_cast<guint>(padding));
}

namespace {

// One of GTK's items of an entry's menu, known by its stock id or by the
// text GTK gives it (its catalogue's, looked up the same way), and the
// program's text that replaces it.
struct MenuText {
  const char* stockId;  // null: known by gtkText
  const char* gtkText;
  const char* key;
};

const MenuText kEntryMenu[] = {
    {GTK_STOCK_CUT, nullptr, "IDS_MENU_CUT"},
    {GTK_STOCK_COPY, nullptr, "IDS_MENU_COPY"},
    {GTK_STOCK_PASTE, nullptr, "IDS_MENU_PASTE"},
    {GTK_STOCK_DELETE, nullptr, "IDS_MENU_DELETE"},
    {GTK_STOCK_SELECT_ALL, "Select _All", "IDS_MENU_SELECTALL"},
    {nullptr, "Input _Methods", "IDS_MENU_INPUTMETHODS"},
    {nullptr, "_Insert Unicode Control Character", "IDS_MENU_UNICODE"},
};

// "populate-popup" of the path entry: GTK's items (Cut, Copy, Paste,
// Delete, Select All, Input Methods, Insert Unicode Control Character) in
// the wizard's language. GTK's texts come from its catalogue, which some of
// the wizard's languages lack (they stay English there) and which follows
// the locale's language where the program was told another.
void relabelEntryMenu(GtkEntry*, GtkMenu* menu, gpointer) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    GtkMenuItem* item = GTK_MENU_ITEM(l->data);
    const gchar* label = gtk_menu_item_get_label(item);
    const bool stock = GTK_IS_IMAGE_MENU_ITEM(item) && gtk_image_menu_item_get_use_stock(GTK_IMAGE_MENU_ITEM(item));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (label == nullptr || child == nullptr || !GTK_IS_LABEL(child)) continue;
    for (const MenuText& known : kEntryMenu) {
      // Some GTK versions make Select All a stock item, others not.
      const bool same = stock ? known.stockId != nullptr && std::strcmp(label, known.stockId) == 0
                              : known.gtkText != nullptr && std::strcmp(label, g_dgettext("gtk20", known.gtkText)) == 0;
      if (!same) continue;
      const std::string text = resText(known.key);
      // The label itself: the item keeps its picture and its shortcut.
      if (!text.empty()) gtk_label_set_text_with_mnemonic(GTK_LABEL(child), text.c_str());
      break;
    }
  }
  g_list_free(items);
}

// A button of a GTK dialog with the program's text `key` and the picture of
// GTK's button of that meaning; GTK's own stock button when no language
// has been chosen.
void addDialogButton(GtkWidget* dialog, const char* key, const gchar* stockId, gint response) {
  const std::string text = resText(key);
  if (text.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), stockId, response);
    return;
  }
  GtkWidget* button = gtk_button_new_with_mnemonic(text.c_str());
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_stock(stockId, GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
}

// The text column of a page: a box right of the picture, `bottom` pixels
// kept free at its end.
GtkWidget* newContent(GtkWidget* root, int bottom, int right) {
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root), padded(box, kContentTop, bottom, 0, right), TRUE, TRUE, 0);
  return box;
}

}  // namespace

MessagePage::MessagePage(GtkWidget* area, GdkPixbuf* picture, const WString& message)
    : WizardDialogPage(area) {
  image = addPicture(picture);
  content = newContent(root, 0, 0);
  label = createMainAreaLabel(content);
  widgets.push_back(label);
  setMessage(message);
}

void MessagePage::setMessage(const WString& message) {
  gtk_label_set_text(GTK_LABEL(label), gtk_text(message).c_str());
}

SuccessFinalPage::SuccessFinalPage(GtkWidget* area, GdkPixbuf* picture, const WString& message)
    : MessagePage(area, picture, message) {
  // The text keeps the room down to the check box's place, and pushes the
  // box further down when it needs more.
  gtk_box_set_child_packing(GTK_BOX(content), mainAreaOf(label), FALSE, FALSE, 0, GTK_PACK_START);
  setMinimumSize(label, -1, kCheckBoxY - kContentTop - kCheckBoxGap);
  const std::string text = resText("IDS_SUCCESS_OPENDESCR");
  checkBox = gtk_check_button_new_with_mnemonic(text.c_str());
  setAccessibleName(checkBox, text.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBox), TRUE);
  // Apart from a text that reaches down to it.
  pack(checkBox, false, kCheckBoxGap);
}

bool SuccessFinalPage::isShowReadmeChecked() {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBox)) != FALSE;
}

DirSelectPage::DirSelectPage(GtkWidget* area, GdkPixbuf* picture) : WizardDialogPage(area) {
  image = addPicture(picture);
  content = newContent(root, kEntryBottom, 0);

  label = createMainAreaLabel(content);
  widgets.push_back(label);
  gtk_label_set_text(GTK_LABEL(label), resText("IDS_DESTINATION_PROMPT").c_str());

  const std::string caption = resText("IDS_TEMPLATE_CATALOG");
  captionLabel = gtk_label_new_with_mnemonic(caption.c_str());
  gtk_misc_set_alignment(GTK_MISC(captionLabel), 0.0f, 1.0f);
  pack(captionLabel, false);

  GtkWidget* row = gtk_hbox_new(FALSE, kRowSpacing);
  gtk_box_pack_start(GTK_BOX(content), padded(row, kCaptionGap, 0, 0, kRightMargin), FALSE, FALSE, 0);

  entry = gtk_entry_new();
  setMinimumSize(entry, -1, kEntryHeight);
  // Return in the entry is Next, the window's default button.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  g_signal_connect(entry, "populate-popup", G_CALLBACK(relabelEntryMenu), nullptr);
  // The caption's access key goes to the entry, and names it for a screen
  // reader.
  gtk_label_set_mnemonic_widget(GTK_LABEL(captionLabel), entry);
  setAccessibleName(entry, caption.c_str());
  widgets.push_back(entry);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);

  // A word, not "...": what a screen reader says, with an access key and a
  // tooltip that tells where it leads.
  const std::string browse = resText("IDS_BROWSE");
  browseButton = gtk_button_new_with_mnemonic(browse.c_str());
  setMinimumSize(browseButton, kBrowseSize, kBrowseSize);
  setAccessibleName(browseButton, browse.c_str());
  gtk_widget_set_tooltip_text(browseButton, resText("IDS_BROWSE_TIP").c_str());
  widgets.push_back(browseButton);
  gtk_box_pack_start(GTK_BOX(row), browseButton, FALSE, FALSE, 0);
  g_signal_connect(browseButton, "clicked", G_CALLBACK(wizard_pages::button_clicked_handler),
                   this);
  // The button may outlive the page or the page the button, whichever the
  // owner destroys first.
  g_object_add_weak_pointer(G_OBJECT(browseButton), reinterpret_cast<gpointer*>(&browseButton));
}

DirSelectPage::~DirSelectPage() {
  if (browseButton == nullptr) return;
  g_signal_handlers_disconnect_by_data(browseButton, this);
  g_object_remove_weak_pointer(G_OBJECT(browseButton), reinterpret_cast<gpointer*>(&browseButton));
}

void DirSelectPage::onShow() {}

namespace {

// Whether `path` names a file here: it has bytes in the file names'
// encoding (narrow_lib). One that has none could only be shown as something
// else, and given back as another path.
bool namesAFile(const WString& path) { return !path.empty() && !narrow_lib(path).empty(); }

}  // namespace

void DirSelectPage::setPath(const WString& path) {
  // GTK takes UTF-8 whatever the locale; the locale's bytes (Latin-1, say)
  // would lose their letters in the entry.
  gtk_entry_set_text(GTK_ENTRY(entry), namesAFile(path) ? gtk_text(path).c_str() : "");
}

bool DirSelectPage::setPath(const std::string& fileName) {
  if (fileName.empty()) {
    setPath(WString());
    return true;
  }
  const WString path = widen_lib(fileName);
  if (path.empty()) return false;
  setPath(path);
  return true;
}

WString DirSelectPage::getPath() {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (text == nullptr) return WString();
  const WString path = widen_utf8(text);
  return namesAFile(path) ? path : WString();
}

namespace {

// Where the folder chooser starts.
struct ChooserStart {
  std::string folder;   // the file name's bytes; empty: GTK's own choice
  bool hidden = false;  // the path goes through a hidden folder
};

// The folder the entry names, or the nearest of its parents that is one, and
// whether the way there goes through a hidden folder: the proposed
// "~/.qrw5/..." could not be reached by browsing with hidden folders hidden.
// "~" and "~/" mean the home folder, as the wizard takes them; anything else
// that is not a full path gives no folder.
ChooserStart chooserStart(WString path) {
  const size_t first = path.find_first_not_of(u" \t");
  path = first == WString::npos ? WString() : path.substr(first, path.find_last_not_of(u" \t") - first + 1);
  if (path == u"~" || path.compare(0, 2, u"~/") == 0) {
    const WString home = home_dir();
    if (home.empty()) return ChooserStart();
    path = home + path.substr(1);
  }
  ChooserStart start;
  if (path.empty() || path[0] != u'/') return start;
  for (size_t begin = 0; begin < path.size();) {
    const size_t end = std::min(path.find(u'/', begin), path.size());
    const WString part = path.substr(begin, end - begin);
    if (part.size() > 1 && part[0] == u'.' && part != u"..") start.hidden = true;
    begin = end + 1;
  }
  for (WString folder = path; !folder.empty();) {
    if (is_directory(folder)) {
      start.folder = narrow_lib(folder);
      break;
    }
    const size_t slash = folder.find_last_of(u'/');
    if (slash == WString::npos || folder == u"/") break;
    folder = folder.substr(0, slash == 0 ? 1 : slash);
  }
  return start;
}

}  // namespace

void DirSelectPage::showDirDialog() {
  // The chooser belongs to the wizard window: on top of it, centred on it,
  // under its title, not a window of its own.
  GtkWidget* toplevel = gtk_widget_get_toplevel(entry);
  GtkWindow* wizardWindow = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      wizardWindow != nullptr ? gtk_window_get_title(wizardWindow) : nullptr, wizardWindow,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // Cancel and Open in the wizard's language, where GTK's stock labels
  // would follow its catalogue (English for Georgian).
  addDialogButton(dialog, "IDS_WIZARD_CANCEL", GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  addDialogButton(dialog, "IDS_BUTTON_OPEN", GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (wizardWindow != nullptr) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const ChooserStart start = chooserStart(getPath());
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  // GTK keeps the person's choice of showing hidden files in its settings,
  // reads it when the chooser is mapped and writes it back when it is
  // unmapped: hidden folders are turned on after the mapping, and off again
  // before the chooser goes, unless the person changed it meanwhile.
  struct HiddenShown {
    bool wanted;
    bool turnedOn = false;
  } hidden{start.hidden};
  g_signal_connect_after(dialog, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                           auto* h = static_cast<HiddenShown*>(data);
                           GtkFileChooser* c = GTK_FILE_CHOOSER(widget);
                           if (!h->wanted || gtk_file_chooser_get_show_hidden(c)) return;
                           gtk_file_chooser_set_show_hidden(c, TRUE);
                           h->turnedOn = true;
                         }),
                         &hidden);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_signal_handlers_disconnect_by_data(dialog, &hidden);
  if (hidden.turnedOn && gtk_file_chooser_get_show_hidden(chooser))
    gtk_file_chooser_set_show_hidden(chooser, FALSE);
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name's bytes as they are on disk (whatever GLib takes the file
    // names' encoding to be): read by the rule every other path follows.
    const GCharPtr folder(gtk_file_chooser_get_filename(chooser));
    if (folder && !setPath(std::string(folder.get()))) {
      // Shown as GLib would show the name, but never put into the entry:
      // what it showed would be another folder.
      WString text = LoadResString("IDS_ERROR_BADFOLDER");
      replace_all(text, u"%s", display_path(folder.get()));
      gtk_widget_hide(dialog);
      messageBoxFor(wizardWindow, text, kMbError | kMbOk);
    }
  }
  // A top-level window belongs to GTK until it is destroyed.
  gtk_widget_destroy(dialog);
}

ProgressPage::ProgressPage(GtkWidget* area, GdkPixbuf* picture) : WizardDialogPage(area) {
  image = addPicture(picture);
  content = newContent(root, 0, kRightMargin);

  label = gtk_label_new(nullptr);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  // The heading may name the templates directory (the wait for another
  // run): it wraps, inside a path too, at the width of the other pages'
  // text instead of widening the window past the screen.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // (This page keeps a margin on the right that the text pages do not.)
  gtk_widget_set_size_request(label, mainTextWidth(label) - kRightMargin, -1);
  pack(label, false);

  progressBar = gtk_progress_bar_new();
  setMinimumSize(progressBar, -1, kProgressBarHeight);
  pack(progressBar, false, kProgressSpacing);

  fileLabel = gtk_label_new(nullptr);
  gtk_misc_set_alignment(GTK_MISC(fileLabel), 0.0f, 0.0f);
  // Any path fits the line: its middle gives way, its start (the
  // directory) and its end (the file's name) stay.
  gtk_label_set_ellipsize(GTK_LABEL(fileLabel), PANGO_ELLIPSIZE_MIDDLE);
  // One line's height even while it is empty, so that the page does not
  // jump when the first name comes.
  gtk_label_set_text(GTK_LABEL(fileLabel), " ");
  pack(fileLabel, false);
  // What the line says before the first file is a status, not a path that
  // may give way: the line, and so the window, is at least as wide.
  setMinimumSize(fileLabel, textPixelWidth(fileLabel, resText("IDS_PREPARECOPY").c_str()), -1);

  startText = resText("IDS_PROGRESS_START");
  finishText = resText("IDS_INSTALL_FINISH");
  setProgress(0);
}

void ProgressPage::setHeading(const WString& text) {
  if (!text.empty()) startText = gtk_text(text);
  gtk_label_set_text(GTK_LABEL(label), startText.c_str());
}

std::string ProgressPage::setProgress(int percent) {
  if (percent < 0) {
    // No measure (a rollback, a wait for another run): the bar moves one
    // step and says what is going on.
    gtk_label_set_text(GTK_LABEL(label), startText.c_str());
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progressBar));
    // The bar's text never wraps: one that names a directory would widen
    // the window past the screen. The heading above says it all the same.
    const int textWidth = textPixelWidth(progressBar, startText.c_str());
    const int barWidth = progressBar->allocation.width > 1 ? progressBar->allocation.width
                                                           : mainTextWidth(label) - kRightMargin;
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progressBar), textWidth < barWidth ? startText.c_str() : nullptr);
    setAccessibleName(progressBar, startText.c_str());
    return startText;
  }
  const std::string& text = percent == 100 ? finishText : startText;
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), percent / 100.0);
  WString shown = LoadResString("IDS_PROGRESS_PERCENT");
  replace_all(shown, u"%s", widen_utf8(std::to_string(percent)));
  const std::string percentText = gtk_text(shown);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progressBar), percentText.c_str());
  setAccessibleName(progressBar, text.c_str());
  return percentText;
}

void ProgressPage::setFile(const WString& path) {
  // A name may hold a line end or other control characters: one line stays
  // one line.
  const WString shown = one_line_text(path);
  gtk_label_set_text(GTK_LABEL(fileLabel), shown.empty() ? " " : gtk_text(shown).c_str());
}

namespace wizard_pages {

void button_clicked_handler(GtkWidget* /*widget*/, void* page) {
  if (page == nullptr) return;
  static_cast<DirSelectPage*>(page)->showDirDialog();
}

}  // namespace wizard_pages
