#include "app/wizard_pages.h"

#include <algorithm>
#include <memory>

#include "app/gobject_ptr.h"
#include "app/gtk_text.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace {

constexpr int kMainLabelX = 170;
constexpr int kMainLabelY = 10;
constexpr int kMainLabelWidth = 330;
constexpr int kMainLabelHeight = 250;

constexpr int kCheckBoxX = 170;
constexpr int kCheckBoxY = 170;

constexpr int kCaptionX = 170;
constexpr int kCaptionY = 255;
constexpr int kEntryX = 170;
constexpr int kEntryY = 275;
constexpr int kEntryWidth = 280;
constexpr int kEntryHeight = 30;
constexpr int kBrowseX = 460;
constexpr int kBrowseY = 275;
constexpr int kBrowseSize = 30;

constexpr int kProgressLabelX = 10;
constexpr int kProgressLabelY = 130;
constexpr int kProgressBarX = 10;
constexpr int kProgressBarY = 150;
constexpr int kProgressBarHeight = 20;

std::string resText(const char* key) { return gtk_text(LoadResString(key)); }

// Owners of the two non-GObject values that fit_button_label gets.
struct BorderFree {
  void operator()(GtkBorder* border) const { gtk_border_free(border); }
};
using BorderPtr = std::unique_ptr<GtkBorder, BorderFree>;
struct AttrListUnref {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using AttrListPtr = std::unique_ptr<PangoAttrList, AttrListUnref>;

}  // namespace

GtkWidget* createMainAreaLabel(GtkWidget* parent) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_size_request(label, kMainLabelWidth, kMainLabelHeight);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_fixed_put(GTK_FIXED(parent), label, kMainLabelX, kMainLabelY);
  return label;
}

WizardDialogPage::WizardDialogPage(GtkWidget* fixed) : parent(fixed) {}

void WizardDialogPage::onShow() {}

void WizardDialogPage::place(GtkWidget* widget, int x, int y) {
  widgets.push_back(widget);
  gtk_fixed_put(GTK_FIXED(parent), widget, x, y);
}

GtkWidget* WizardDialogPage::addPicture(GdkPixbuf* picture) {
  GtkWidget* image = gtk_image_new_from_pixbuf(picture);
  widgets.push_back(image);
  // GtkFixed puts a child added this way at (0, 0).
  gtk_container_add(GTK_CONTAINER(parent), image);
  return image;
}

MessagePage::MessagePage(GtkWidget* fixed, GdkPixbuf* picture, const WString& message)
    : WizardDialogPage(fixed) {
  image = addPicture(picture);
  label = createMainAreaLabel(parent);
  widgets.push_back(label);
  setMessage(message);
}

void MessagePage::setMessage(const WString& message) {
  gtk_label_set_text(GTK_LABEL(label), gtk_text(message).c_str());
}

SuccessFinalPage::SuccessFinalPage(GtkWidget* fixed, GdkPixbuf* picture, const WString& message)
    : MessagePage(fixed, picture, message) {
  checkBox = gtk_check_button_new_with_label(resText("IDS_SUCCESS_OPENDESCR").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBox), TRUE);
  place(checkBox, kCheckBoxX, kCheckBoxY);
}

bool SuccessFinalPage::isShowReadmeChecked() {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBox)) != FALSE;
}

DirSelectPage::DirSelectPage(GtkWidget* fixed, GdkPixbuf* picture) : WizardDialogPage(fixed) {
  image = addPicture(picture);

  label = createMainAreaLabel(parent);
  widgets.push_back(label);
  gtk_label_set_text(GTK_LABEL(label), resText("IDS_DESTINATION_PROMPT").c_str());

  captionLabel = gtk_label_new(resText("IDS_TEMPLATE_CATALOG").c_str());
  place(captionLabel, kCaptionX, kCaptionY);

  entry = gtk_entry_new();
  gtk_widget_set_size_request(entry, kEntryWidth, kEntryHeight);
  place(entry, kEntryX, kEntryY);

  browseButton = gtk_button_new_with_label("...");
  gtk_widget_set_size_request(browseButton, kBrowseSize, kBrowseSize);
  fit_button_label(browseButton);
  place(browseButton, kBrowseX, kBrowseY);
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
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN,
      GTK_RESPONSE_ACCEPT, nullptr);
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

ProgressPage::ProgressPage(GtkWidget* fixed, int barWidth) : WizardDialogPage(fixed) {
  label = gtk_label_new(nullptr);
  place(label, kProgressLabelX, kProgressLabelY);

  progressBar = gtk_progress_bar_new();
  gtk_widget_set_size_request(progressBar, barWidth, kProgressBarHeight);
  place(progressBar, kProgressBarX, kProgressBarY);

  startText = resText("IDS_PROGRESS_START");
  finishText = resText("IDS_INSTALL_FINISH");
  setProgress(0);
}

void ProgressPage::setProgress(int percent) {
  gtk_label_set_text(GTK_LABEL(label), (percent == 100 ? finishText : startText).c_str());
  double fraction = percent / 100.0;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), fraction);
}

double fit_button_label(GtkWidget* button) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (label == nullptr || !GTK_IS_LABEL(label)) return 1.0;
  gint requestWidth = -1;
  gtk_widget_get_size_request(button, &requestWidth, nullptr);
  gtk_label_set_attributes(GTK_LABEL(label), nullptr);
  if (requestWidth <= 0) return 1.0;

  gtk_widget_ensure_style(button);
  gint focusWidth = 0, focusPad = 0;
  GtkBorder* innerCopy = nullptr;
  GtkBorder* defaultCopy = nullptr;
  // Style properties of a boxed type come back as copies for the caller.
  gtk_widget_style_get(button, "focus-line-width", &focusWidth, "focus-padding", &focusPad,
                       "inner-border", &innerCopy, "default-border", &defaultCopy, nullptr);
  const BorderPtr inner(innerCopy);
  const BorderPtr defaultBorder(defaultCopy);
  int available = requestWidth - 2 * static_cast<int>(gtk_container_get_border_width(
                                         GTK_CONTAINER(button))) -
                  2 * button->style->xthickness - 2 * (focusWidth + focusPad);
  // GTK's defaults when the theme gives none.
  available -= inner ? inner->left + inner->right : 2;
  // Reserved whether or not the button may become the default widget: the
  // controller makes Next the default only later.
  available -= defaultBorder ? defaultBorder->left + defaultBorder->right : 2;

  const gchar* text = gtk_label_get_text(GTK_LABEL(label));
  const GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(label, text));
  double scale = 1.0;
  constexpr double kMinScale = 0.6;
  for (;;) {
    // The layout and the label take references of their own.
    const AttrListPtr attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(), pango_attr_scale_new(scale));
    pango_layout_set_attributes(layout.get(), attrs.get());
    int width = 0;
    pango_layout_get_pixel_size(layout.get(), &width, nullptr);
    if (width <= available || scale <= kMinScale) {
      if (scale < 1.0) gtk_label_set_attributes(GTK_LABEL(label), attrs.get());
      break;
    }
    scale -= 0.02;
    if (scale < kMinScale) scale = kMinScale;
  }
  return scale;
}

namespace wizard_pages {

void button_clicked_handler(GtkWidget* /*widget*/, void* page) {
  if (page == nullptr) return;
  static_cast<DirSelectPage*>(page)->showDirDialog();
}

}  // namespace wizard_pages
