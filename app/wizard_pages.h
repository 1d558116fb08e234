// The wizard pages. A page is no window of its own: it is a set of
// widgets placed at fixed positions in the window's GtkFixed, created hidden
// when the page is created and shown or hidden together by the controller
// (CInstallerDlg::setCurPage), which then calls onShow().
//
// Main thread only; all of it is GTK work. The controller owns its pages
// (through the virtual destructor); a page's widgets belong to the container,
// so destroying a page leaves them alone and destroying the window frees them.
//
// Texts: every user-visible text reaches GTK as UTF-8 through gtk_text,
// whatever the locale: GTK wants UTF-8, and in the "C" locale the locale's
// conversion would empty every non-ASCII label. Paths too: the entry holds
// the wide path as UTF-8 and gives back exactly that path; only a file
// name's bytes (from the folder chooser) go through widen_lib, the rule of
// the file API, so the entry shows the folder the file system names.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/wide_string.h"

// The large text label of the pages: a wrapping GtkLabel without text, size
// request 330 x 250, text at the top left, put into the GtkFixed `parent` at
// (170, 10). The label belongs to `parent`; it is not shown.
GtkWidget* createMainAreaLabel(GtkWidget* parent);

class WizardDialogPage {
 public:
  // `fixed` (kept as `parent`) is the window's GtkFixed; it must outlive the
  // page.
  explicit WizardDialogPage(GtkWidget* fixed);
  // Virtual: the controller owns its pages through the base. Leaves the
  // widgets to the container, which may already be gone.
  virtual ~WizardDialogPage() = default;
  WizardDialogPage(const WizardDialogPage&) = delete;
  WizardDialogPage& operator=(const WizardDialogPage&) = delete;

  // Called by the controller after it has shown the page's widgets.
  virtual void onShow();

  GtkWidget* parent;
  // The page's own widgets in creation order; the controller shows or hides
  // exactly these.
  std::vector<GtkWidget*> widgets;

 protected:
  // Appends `widget` to `widgets` and puts it into `parent` at (x, y).
  void place(GtkWidget* widget, int x, int y);
  // The side picture at (0, 0), added with gtk_container_add.
  GtkWidget* addPicture(GdkPixbuf* picture);
};

// The side picture and one text.
class MessagePage : public WizardDialogPage {
 public:
  // `picture` is referenced by the image widget; the caller keeps its own
  // reference.
  MessagePage(GtkWidget* fixed, GdkPixbuf* picture, const WString& message);

  void setMessage(const WString& message);

  GtkWidget* image;
  GtkWidget* label;
};

// A MessagePage with the "open description" check box, on at creation.
class SuccessFinalPage : public MessagePage {
 public:
  SuccessFinalPage(GtkWidget* fixed, GdkPixbuf* picture, const WString& message);

  // Whether the check box is on (the user may have changed it).
  bool isShowReadmeChecked();

  GtkWidget* checkBox;
};

// The target-directory page: picture, prompt, caption, path entry and the
// browse button that opens a folder chooser.
class DirSelectPage : public WizardDialogPage {
 public:
  DirSelectPage(GtkWidget* fixed, GdkPixbuf* picture);
  // Disconnects the browse button from the page when the button is still
  // there, so that a click after the page is gone reaches nothing.
  ~DirSelectPage() override;

  void onShow() override;

  // The entry shows `path` (as UTF-8, whatever the locale); nothing when the
  // path has no bytes in the file names' encoding (narrow_lib), since it
  // could only be shown as another path.
  void setPath(const WString& path);
  // The entry shows the file named by the bytes `fileName` (as the file
  // system and gtk_file_chooser_get_filename give them), read with
  // widen_lib. False, the entry unchanged, when they do not convert.
  bool setPath(const std::string& fileName);
  // The path the entry shows; empty when it shows none or one that has no
  // bytes in the file names' encoding (the wizard then asks for a path).
  WString getPath();
  // Runs the modal folder chooser; Open puts the chosen folder's file name
  // into the entry (setPath of its bytes), anything else leaves the entry as
  // it was.
  void showDirDialog();

  GtkWidget* image;
  GtkWidget* entry;
  GtkWidget* label;
  GtkWidget* captionLabel;
  // Null once GTK has finalised the button (a weak pointer).
  GtkWidget* browseButton;
};

// The status label and the progress bar; no picture.
class ProgressPage : public WizardDialogPage {
 public:
  // `barWidth` is the bar's width (the controller passes 480).
  ProgressPage(GtkWidget* fixed, int barWidth);

  // Label: finishText for exactly 100, startText otherwise. Bar: percent /
  // 100, held within 0..1.
  void setProgress(int percent);

  GtkWidget* label;
  GtkWidget* progressBar;
  std::string startText;   // UTF-8, fixed at construction
  std::string finishText;  // UTF-8, fixed at construction
};

// Shrinks the font of `button`'s label just enough for its text to fit the
// width that the button's size request leaves for it (borders, focus line and
// the default-widget frame taken off), but not below 60 % of the size; a text
// that fits keeps its font. The wizard's buttons are 80 x 30 and
// several translations ("Abbrechen", "< Попередня", "Әрі қарай >") are wider.
// Call it after the size request is set and again after every
// gtk_button_set_label, which makes a new label. Returns the scale applied
// (1.0 when nothing changed). Main thread.
double fit_button_label(GtkWidget* button);

namespace wizard_pages {
// "clicked" of the browse button: `page` is the DirSelectPage; null does
// nothing. A free function of its own namespace, apart from the controller's
// static member of the same name.
void button_clicked_handler(GtkWidget* widget, void* page);
}  // namespace wizard_pages
