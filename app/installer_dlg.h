// The wizard window: the graphical front end of the install session. It
// builds the one window with Back, Next and Cancel (500 x 360 at the default
// font, larger when a larger font needs it, the same size on every page;
// never resizable by hand), shows the
// pages and the progress that the session asks for, and queues what the
// person does (buttons, Escape, closing the window) for the session's next
// wait. It decides nothing: the session (install_session.h) does.
//
// Lives in the GTK module (gtk_front_end.cpp). Main thread only; GTK must be
// initialised (initDisplay) before one is made. The controller owns its
// pages, images and window; the destructor releases them.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/gobject_ptr.h"
#include "app/wizard_pages.h"
#include "app/wnd.h"
#include "platform/wake_event.h"
#include "platform/wide_string.h"

class CInstallerDlg final : public CWnd {
 public:
  explicit CInstallerDlg(const FrontEndStart& start);
  ~CInstallerDlg() override;

  CInstallerDlg(const CInstallerDlg&) = delete;
  CInstallerDlg& operator=(const CInstallerDlg&) = delete;

  // Opens the display for GTK, from the arguments (GTK takes its own out of
  // them). False when no display can be opened: nothing of GTK may be used
  // then, and no CInstallerDlg be made. Main thread, before anything else of
  // GTK and before any other thread. GTK's own texts (folder chooser, stock
  // buttons) are made to follow the current language (get_resource_lang;
  // gtk_language.h); with no display the environment and the locale are put
  // back as they were. GTK does not set the locale: the program has.
  static bool initDisplay(int* argc, char*** argv);

  // The window title, for message boxes.
  WString getTitle() override;
  // The wizard window, which message boxes belong to; null before it shows.
  GtkWindow* getParentWindow() override;

  // The wizard's window, null until the first page is shown. For tests,
  // which look at what the window shows.
  GtkWidget* mainWindow() const { return window; }

  // The front end's operations (front_end.h).
  void showPage(const PageView& page);
  void showProgress(int percent, const WString& text);
  unsigned message(const WString& text, unsigned flags);
  unsigned ask(const WString& text, const WString& yes, const WString& no);
  FrontEndEvent wait(WakeEvent& wake, int timeoutMs);
  WString targetPath();
  bool descriptionWanted();

 private:
  void showMainWindow(const PageView& first);
  void createPages(const PageView& first);
  std::vector<WizardDialogPage*> pages() const;
  static void on_area_size_request(GtkWidget* area, GtkRequisition* requisition, void* data);
  void initMainWindow();
  void setCurPage(WizardDialogPage* page);
  void applyButtons(const ButtonStates& buttons);
  void focusNext();
  void post(FrontEndEvent event) { events_.push_back(event); }

  static void on_buttonPrev_clicked(GtkWidget* widget, void* data);
  static void on_buttonNext_clicked(GtkWidget* widget, void* data);
  static void button_clicked_handler(GtkWidget* widget, void* data);
  static gboolean gtk_window_key_press_callback(GtkWidget* widget, GdkEventKey* event, void* data);
  static gboolean on_window_delete(GtkWidget* widget, GdkEvent* event, void* data);
  static void on_window_destroy(GtkWidget* widget, void* data);

  std::string title_;  // UTF-8
  bool silent_;
  std::function<bool()> interrupted_;  // ends an open box (FrontEndStart::interrupted)
  std::deque<FrontEndEvent> events_;

  GtkWidget* window = nullptr;  // destroyed with the controller
  GtkWidget* layout = nullptr;  // the window's box: page area, separator, buttons
  GtkWidget* area = nullptr;    // where the pages are
  GtkWidget* buttonPrev = nullptr;
  GtkWidget* buttonNext = nullptr;
  GtkWidget* buttonCancel = nullptr;
  // Declared before the pages, so that the pages go first.
  GObjectPtr<GdkPixbuf> icon;
  GObjectPtr<GdkPixbuf> backImage;
  GObjectPtr<GdkPixbuf> errorImage;
  bool nextIsFinish_ = false;
  // The largest size the page area has needed, which it keeps asking for.
  int areaWidth_ = 0;
  int areaHeight_ = 0;

  WizardDialogPage* curPage = nullptr;
  std::unique_ptr<MessagePage> welcomePage;
  std::unique_ptr<DirSelectPage> dirSelectPage;
  std::unique_ptr<ProgressPage> progressPage;
  std::unique_ptr<SuccessFinalPage> successPage;
  std::unique_ptr<MessagePage> errorPage;
};
