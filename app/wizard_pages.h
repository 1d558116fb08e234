// The wizard pages. A page is no window of its own: it is one box (`root`)
// packed into the window's page area, made of GTK containers so that every
// text is measured in the font the desktop uses: at the default font a page
// looks as the fixed 500 x 360 layout always did (the picture at the left
// edge, the text from (170, 10)), and at a larger font the page asks for more
// room, so the window grows instead of cutting or overlapping a text. The
// controller (CInstallerDlg::setCurPage) shows one page's root at a time
// (show()), and then calls onShow().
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

// The width at which the pages' texts wrap: 330 pixels at a font of 10
// points or less, growing in proportion with a larger font of `widget`, so
// that a line holds about as many words at any size.
int mainTextWidth(GtkWidget* widget);

// The large text label of the pages: a wrapping GtkLabel without text, text
// at the top left, wrapping at mainTextWidth (also inside a word too long for
// a line, such as a path), in a text area packed at the top of the box
// `parent`, where it takes the room left over. The area is as tall as the
// text up to half the screen, and scrolls a longer text. The label belongs
// to `parent`; it is not shown.
GtkWidget* createMainAreaLabel(GtkWidget* parent);

// The text area that createMainAreaLabel packed `label` in.
GtkWidget* mainAreaOf(GtkWidget* label);

// `child` in an alignment with the given padding (pixels): it gets all the
// room but the padding, unless `xscale` below 1 keeps it to its own width,
// placed at `xalign`.
GtkWidget* padded(GtkWidget* child, int top, int bottom, int left, int right, float xalign = 0.0f,
                  float xscale = 1.0f);

// Makes `widget` ask for at least `width` x `height` (-1: no minimum),
// whatever its contents ask for less; unlike gtk_widget_set_size_request, a
// text that needs more still gets it. Not for a box: a box hands out only
// what its children ask for; give the minimum to an alignment around it.
void setMinimumSize(GtkWidget* widget, int width, int height);

// Gives `widget`'s accessible object (ATK) the name `utf8Label`, the visible
// label, with the access-key underscores taken out ("_Next >" is "Next >").
void setAccessibleName(GtkWidget* widget, const char* utf8Label);

class WizardDialogPage {
 public:
  // `area` (kept as `parent`) is the window's page area, a GtkBox; the page
  // packs its hidden `root` into it. The area must outlive the page.
  explicit WizardDialogPage(GtkWidget* area);
  // Virtual: the controller owns its pages through the base. Leaves the
  // widgets to the container, which may already be gone.
  virtual ~WizardDialogPage() = default;
  WizardDialogPage(const WizardDialogPage&) = delete;
  WizardDialogPage& operator=(const WizardDialogPage&) = delete;

  // Called by the controller after it has shown the page.
  virtual void onShow();

  // Shows the page: its root with everything in it.
  void show();
  // Hides the page's root (and so the whole page).
  void hide();

  GtkWidget* parent;
  // The page's box in `parent`: the picture column and `content`.
  GtkWidget* root;
  // The page's own widgets in creation order.
  std::vector<GtkWidget*> widgets;

 protected:
  // The side picture at the left edge, top aligned, and the column right of
  // it (`content`: 12 pixels on, 10 from the top) for the page's texts.
  GtkWidget* addPicture(GdkPixbuf* picture);
  // Appends `widget` to `widgets` and packs it into `content`: `grow` takes
  // what room is left over, else its own request; `padding` above and below.
  void pack(GtkWidget* widget, bool grow, int padding = 0);

  GtkWidget* content = nullptr;
};

// The side picture and one text.
class MessagePage : public WizardDialogPage {
 public:
  // `picture` is referenced by the image widget; the caller keeps its own
  // reference.
  MessagePage(GtkWidget* area, GdkPixbuf* picture, const WString& message);

  void setMessage(const WString& message);

  GtkWidget* image;
  GtkWidget* label;
};

// A MessagePage with the "open description" check box, on at creation, at
// (170, 170) at the default font and below the text however long it is.
class SuccessFinalPage : public MessagePage {
 public:
  SuccessFinalPage(GtkWidget* area, GdkPixbuf* picture, const WString& message);

  // Whether the check box is on (the user may have changed it).
  bool isShowReadmeChecked();

  GtkWidget* checkBox;
};

// The target-directory page: picture, prompt, caption, path entry and the
// browse button that opens a folder chooser. The caption has an access key
// and labels the entry (for the keyboard and for screen readers); Return in
// the entry activates the window's default button (Next).
class DirSelectPage : public WizardDialogPage {
 public:
  DirSelectPage(GtkWidget* area, GdkPixbuf* picture);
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

// The picture, the status label, the progress bar with the percentage in it,
// and the file being copied.
class ProgressPage : public WizardDialogPage {
 public:
  ProgressPage(GtkWidget* area, GdkPixbuf* picture);

  // Label: finishText for exactly 100, startText otherwise. Bar: percent /
  // 100, held within 0..1, and the percentage as text (IDS_PROGRESS_PERCENT),
  // which is returned (UTF-8) for showing elsewhere too.
  // A negative percent: the bar pulses one step and shows startText, which
  // is returned.
  std::string setProgress(int percent);
  // The label above the bar (startText); empty keeps the one there is.
  void setHeading(const WString& text);
  // The file line: `path` with control characters shown as "?", shortened in
  // the middle to the line's width; nothing for an empty path.
  void setFile(const WString& path);

  GtkWidget* image;
  GtkWidget* label;
  GtkWidget* progressBar;
  GtkWidget* fileLabel;
  std::string startText;   // UTF-8, IDS_PROGRESS_START until setHeading
  std::string finishText;  // UTF-8, fixed at construction
};

namespace wizard_pages {
// "clicked" of the browse button: `page` is the DirSelectPage; null does
// nothing. A free function of its own namespace, apart from the controller's
// static member of the same name.
void button_clicked_handler(GtkWidget* widget, void* page);
}  // namespace wizard_pages
