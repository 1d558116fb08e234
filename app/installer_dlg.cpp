#include "app/installer_dlg.h"

#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>

#include <string>

#include "app/gtk_language.h"
#include "app/gtk_text.h"
#include "app/images.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"

namespace {

// The window at the default font, and its button row, in pixels: the
// separator at y 310, the buttons 80 x 30 at y 320 (Back at x 230 and Next
// beside it, Cancel 20 further on), 10 from the window's right and bottom
// edges. A larger font makes the buttons and the window grow.
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 360;
constexpr int kMargin = 10;
constexpr int kSeparatorHeight = 5;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 5;
constexpr int kCancelGap = 20;

GtkWidget* new_button(const char* key) {
  const std::string text = gtk_text(LoadResString(key));
  GtkWidget* button = gtk_button_new_with_mnemonic(text.c_str());
  setMinimumSize(button, kButtonWidth, kButtonHeight);
  setAccessibleName(button, text.c_str());
  return button;
}

// What ended one wait, and the sources still to remove.
struct WaitState {
  WakeEvent* wake = nullptr;
  bool timedOut = false;
  bool woken = false;
};

gboolean on_wait_timeout(void* data) {
  static_cast<WaitState*>(data)->timedOut = true;
  return FALSE;
}

gboolean on_wait_wake(gint, GIOCondition, void* data) {
  auto* state = static_cast<WaitState*>(data);
  state->wake->clear();
  state->woken = true;
  return FALSE;
}

}  // namespace

CInstallerDlg::CInstallerDlg(const FrontEndStart& start)
    : title_(gtk_text(start.title)), silent_(start.silent), interrupted_(start.interrupted) {}

CInstallerDlg::~CInstallerDlg() {
  // The pages' widgets belong to the window and go with it.
  if (window) gtk_widget_destroy(window);
  curPage = nullptr;
}

bool CInstallerDlg::initDisplay(int* argcInOut, char*** argvInOut) {
  const auto lang = lang_table().find(get_resource_lang());
  GtkMessagesLanguage language(lang != lang_table().end() ? lang->second.code : std::string());
  // The program has taken its locale from the environment already; GTK's
  // own setlocale(LC_ALL, "") would undo the messages' locale just chosen.
  gtk_disable_setlocale();
  if (gtk_init_check(argcInOut, argvInOut) != FALSE) return true;
  // The run goes on without a window, exactly as it would have.
  language.restore();
  return false;
}

WString CInstallerDlg::getTitle() { return widen_utf8(title_); }

GtkWindow* CInstallerDlg::getParentWindow() { return window != nullptr ? GTK_WINDOW(window) : nullptr; }

void CInstallerDlg::showMainWindow(const PageView& first) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  initMainWindow();
  gtk_window_set_title(GTK_WINDOW(window), title_.c_str());

  // The pages above, then the separator and the button row.
  area = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), area, TRUE, TRUE, 0);

  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator, -1, kSeparatorHeight);
  gtk_box_pack_start(GTK_BOX(layout), padded(separator, 0, 0, kMargin, kMargin), FALSE, FALSE, 0);

  // Back and Next side by side, Cancel apart from them.
  GtkWidget* row = gtk_hbox_new(FALSE, kCancelGap);
  GtkWidget* pair = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), pair, FALSE, FALSE, 0);
  buttonPrev = new_button("IDS_WIZARD_BACK");
  gtk_box_pack_start(GTK_BOX(pair), buttonPrev, FALSE, FALSE, 0);
  buttonNext = new_button("IDS_WIZARD_NEXT");
  gtk_box_pack_start(GTK_BOX(pair), buttonNext, FALSE, FALSE, 0);
  gtk_widget_set_can_default(buttonNext, TRUE);
  buttonCancel = new_button("IDS_WIZARD_CANCEL");
  gtk_box_pack_start(GTK_BOX(row), buttonCancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), padded(row, kButtonGap, kMargin, kMargin, kMargin, 1.0f, 0.0f), FALSE,
                     FALSE, 0);

  g_signal_connect(buttonPrev, "clicked", G_CALLBACK(on_buttonPrev_clicked), this);
  g_signal_connect(buttonNext, "clicked", G_CALLBACK(on_buttonNext_clicked), this);
  g_signal_connect(buttonCancel, "clicked", G_CALLBACK(button_clicked_handler), this);

  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  gtk_widget_grab_default(buttonNext);
  backImage.reset(create_back_image());
  errorImage.reset(create_error_image());
  createPages(first);
  g_signal_connect_after(area, "size-request", G_CALLBACK(on_area_size_request), this);
  gtk_widget_show(window);
}

void CInstallerDlg::createPages(const PageView& first) {
  // Every page is made now, with the texts it will show or the like of
  // them, so that the page area can ask for the room of the largest one
  // from the start (on_area_size_request): the window has one size for the
  // whole run instead of jumping, and moving, from page to page.
  welcomePage = std::make_unique<MessagePage>(area, backImage.get(),
                                              first.state == kStateWelcome ? first.text : WString());
  dirSelectPage = std::make_unique<DirSelectPage>(area, backImage.get());
  progressPage = std::make_unique<ProgressPage>(area, backImage.get());
  // The success text names the templates directory and two counts.
  WString success;
  for (const char* key : {"IDS_SUCCESS_COUNTS", "IDS_SUCCESS_UPTODATE"}) {
    WString details = LoadResString(key);
    for (const char16_t* value : {u"/home/user/.qrw5/Qr/qrw5/tmplts", u"123456", u"123456"}) {
      const size_t at = details.find(u"%s");
      if (at != WString::npos) details.replace(at, 2, value);
    }
    if (details.size() > success.size()) success = details;
  }
  successPage = std::make_unique<SuccessFinalPage>(area, backImage.get(),
                                                   LoadResString("IDS_SUCCESS_FINISH") + u"\n\n" + success);
  errorPage = std::make_unique<MessagePage>(area, errorImage.get(), LoadResString("IDS_ERROR_FINISH"));
  // Hidden by their root alone: what is in them counts when they are
  // measured.
  for (WizardDialogPage* page : pages()) {
    page->show();
    page->hide();
  }
}

void CInstallerDlg::on_area_size_request(GtkWidget*, GtkRequisition* requisition, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  // The largest of the pages, hidden ones too, and never less than the
  // area has had: a page's text that became shorter shrinks nothing.
  for (WizardDialogPage* page : dlg->pages()) {
    GtkRequisition wanted;
    gtk_widget_size_request(page->root, &wanted);
    if (wanted.width > dlg->areaWidth_) dlg->areaWidth_ = wanted.width;
    if (wanted.height > dlg->areaHeight_) dlg->areaHeight_ = wanted.height;
  }
  if (requisition->width > dlg->areaWidth_) dlg->areaWidth_ = requisition->width;
  if (requisition->height > dlg->areaHeight_) dlg->areaHeight_ = requisition->height;
  requisition->width = dlg->areaWidth_;
  requisition->height = dlg->areaHeight_;
}

std::vector<WizardDialogPage*> CInstallerDlg::pages() const {
  std::vector<WizardDialogPage*> all;
  for (WizardDialogPage* page : {static_cast<WizardDialogPage*>(welcomePage.get()),
                                 static_cast<WizardDialogPage*>(dirSelectPage.get()),
                                 static_cast<WizardDialogPage*>(progressPage.get()),
                                 static_cast<WizardDialogPage*>(successPage.get()),
                                 static_cast<WizardDialogPage*>(errorPage.get())}) {
    if (page != nullptr) all.push_back(page);
  }
  return all;
}

void CInstallerDlg::initMainWindow() {
  // Centred, and centred again should a page's text make it grow after all
  // (the pages share one size, the largest any of them needs: it stays).
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ALWAYS);
  // The size is what the contents ask for, never less than 500 x 360: a
  // larger font makes a larger window instead of cut texts. The person does
  // not resize it.
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_MENU);
  icon.reset(create_icon_image());
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  layout = gtk_vbox_new(FALSE, 0);
  // The minimum is the alignment's: a box would give its children only what
  // they ask for, and keep the rest.
  GtkWidget* frame = gtk_alignment_new(0.0f, 0.0f, 1.0f, 1.0f);
  setMinimumSize(frame, kWindowWidth, kWindowHeight);
  gtk_container_add(GTK_CONTAINER(frame), layout);
  gtk_container_add(GTK_CONTAINER(window), frame);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(window, "key_press_event", G_CALLBACK(gtk_window_key_press_callback), this);
}

void CInstallerDlg::setCurPage(WizardDialogPage* page) {
  if (curPage && curPage != page) curPage->hide();
  curPage = page;
  if (page) {
    page->show();
    page->onShow();
  }
}

void CInstallerDlg::applyButtons(const ButtonStates& b) {
  if (b.prevVisible) gtk_widget_show(buttonPrev); else gtk_widget_hide(buttonPrev);
  gtk_widget_set_sensitive(buttonPrev, b.prevSensitive);
  if (b.nextVisible) gtk_widget_show(buttonNext); else gtk_widget_hide(buttonNext);
  gtk_widget_set_sensitive(buttonNext, b.nextSensitive);
  gtk_widget_set_sensitive(buttonCancel, b.cancelSensitive);
  if (b.nextIsFinish && !nextIsFinish_) {
    nextIsFinish_ = true;
    const std::string finish = gtk_text(LoadResString("IDS_WIZARD_FINISH"));
    gtk_button_set_label(GTK_BUTTON(buttonNext), finish.c_str());
    setAccessibleName(buttonNext, finish.c_str());
    gtk_widget_set_can_default(buttonNext, TRUE);
  }
}

void CInstallerDlg::focusNext() {
  // Return moves on from every page: Next is the default button, and has
  // the focus wherever it can take it (the progress page leaves it to
  // Cancel).
  if (gtk_widget_get_visible(buttonNext) && gtk_widget_is_sensitive(buttonNext)) {
    gtk_widget_grab_default(buttonNext);
    gtk_widget_grab_focus(buttonNext);
  } else if (gtk_widget_is_sensitive(buttonCancel)) {
    gtk_widget_grab_focus(buttonCancel);
  }
}

void CInstallerDlg::showPage(const PageView& page) {
  if (!window) showMainWindow(page);
  // The progress in the title ends with the progress page.
  if (page.state != kStateInstalling) gtk_window_set_title(GTK_WINDOW(window), title_.c_str());
  applyButtons(page.buttons);
  switch (page.state) {
    case kStateWelcome:
      if (!welcomePage) {
        welcomePage = std::make_unique<MessagePage>(area, backImage.get(), page.text);
      } else {
        welcomePage->setMessage(page.text);
      }
      setCurPage(welcomePage.get());
      break;
    case kStateSelectPath:
      if (!dirSelectPage) dirSelectPage = std::make_unique<DirSelectPage>(area, backImage.get());
      dirSelectPage->setPath(page.targetDir);
      setCurPage(dirSelectPage.get());
      break;
    case kStateInstalling:
      if (!progressPage) progressPage = std::make_unique<ProgressPage>(area, backImage.get());
      // The copy, its rollback, or the wait for another run.
      progressPage->setHeading(page.text);
      setCurPage(progressPage.get());
      break;
    case kStateSuccess:
      if (!successPage) successPage = std::make_unique<SuccessFinalPage>(area, backImage.get(), page.text);
      successPage->setMessage(page.text);
      setCurPage(successPage.get());
      break;
    case kStateError:
      // Not the success picture: the outcome shows at a glance.
      if (!errorPage) errorPage = std::make_unique<MessagePage>(area, errorImage.get(), page.text);
      errorPage->setMessage(page.text);
      setCurPage(errorPage.get());
      break;
    default:
      break;
  }
  focusNext();
}

void CInstallerDlg::showProgress(int percent, const WString& text) {
  if (!progressPage) return;
  const std::string percentText = progressPage->setProgress(percent);
  // Below 100 the worker publishes the file it is at (or what it
  // prepares); at 100 the label says it all.
  progressPage->setFile(percent >= 100 ? WString() : text);
  // The title says how far it is, also where only the title is seen (a
  // task bar, the window behind another).
  gtk_window_set_title(GTK_WINDOW(window), (percentText + " \u2013 " + title_).c_str());
}

unsigned CInstallerDlg::message(const WString& text, unsigned flags) {
  return messageBox(this, text, flags, interrupted_);
}

unsigned CInstallerDlg::ask(const WString& text, const WString& yes, const WString& no) {
  return askBox(this, text, yes, no, interrupted_);
}

FrontEndEvent CInstallerDlg::wait(WakeEvent& wake, int timeoutMs) {
  if (events_.empty()) {
    WaitState state;
    state.wake = &wake;
    const guint timer = g_timeout_add(static_cast<guint>(timeoutMs < 0 ? 0 : timeoutMs), on_wait_timeout, &state);
    const guint watch = wake.fd() >= 0 ? g_unix_fd_add(wake.fd(), G_IO_IN, on_wait_wake, &state) : 0;
    while (events_.empty() && !state.timedOut && !state.woken) gtk_main_iteration();
    // A source that fired has removed itself; removing it again is an error.
    if (!state.timedOut) g_source_remove(timer);
    if (watch != 0 && !state.woken) g_source_remove(watch);
  }
  if (events_.empty()) return kEventNone;
  const FrontEndEvent event = events_.front();
  events_.pop_front();
  return event;
}

WString CInstallerDlg::targetPath() { return dirSelectPage ? dirSelectPage->getPath() : WString(); }

bool CInstallerDlg::descriptionWanted() {
  // Closing the window asks it too: a window already destroyed (its check
  // box with it) wants nothing.
  return window != nullptr && successPage && successPage->isShowReadmeChecked();
}

void CInstallerDlg::on_buttonPrev_clicked(GtkWidget*, void* data) {
  static_cast<CInstallerDlg*>(data)->post(kEventBack);
}

void CInstallerDlg::on_buttonNext_clicked(GtkWidget*, void* data) {
  static_cast<CInstallerDlg*>(data)->post(kEventNext);
}

void CInstallerDlg::button_clicked_handler(GtkWidget*, void* data) {
  static_cast<CInstallerDlg*>(data)->post(kEventCancel);
}

gboolean CInstallerDlg::gtk_window_key_press_callback(GtkWidget*, GdkEventKey* event, void* data) {
  if (event == nullptr || event->keyval != GDK_Escape) return FALSE;
  static_cast<CInstallerDlg*>(data)->post(kEventCancel);
  return TRUE;
}

gboolean CInstallerDlg::on_window_delete(GtkWidget*, GdkEvent*, void* data) {
  // The session decides: during the installation the window stays until the
  // worker has rolled back and the error page is shown.
  static_cast<CInstallerDlg*>(data)->post(kEventClose);
  return TRUE;
}

void CInstallerDlg::on_window_destroy(GtkWidget*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  dlg->window = nullptr;
  dlg->post(kEventClose);
}
