#include "app/installer_dlg.h"

#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>

#include "app/gtk_language.h"
#include "app/gtk_text.h"
#include "app/images.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"

namespace {

// The window and its button row, in pixels.
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 360;
constexpr int kMargin = 10;
constexpr int kSeparatorY = 310;
constexpr int kSeparatorHeight = 5;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;
constexpr int kButtonY = 320;
constexpr int kBackX = 230;
constexpr int kNextX = 310;
constexpr int kCancelX = 410;

GtkWidget* new_button(const char* key) {
  GtkWidget* button = gtk_button_new_with_label(gtk_text(LoadResString(key)).c_str());
  gtk_widget_set_size_request(button, kButtonWidth, kButtonHeight);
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

void CInstallerDlg::showMainWindow() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  initMainWindow();
  gtk_window_set_title(GTK_WINDOW(window), title_.c_str());

  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator, kWindowWidth - 2 * kMargin, kSeparatorHeight);
  gtk_fixed_put(GTK_FIXED(fixed), separator, kMargin, kSeparatorY);

  buttonPrev = new_button("IDS_WIZARD_BACK");
  gtk_fixed_put(GTK_FIXED(fixed), buttonPrev, kBackX, kButtonY);
  buttonNext = new_button("IDS_WIZARD_NEXT");
  gtk_fixed_put(GTK_FIXED(fixed), buttonNext, kNextX, kButtonY);
  gtk_widget_set_can_default(buttonNext, TRUE);
  gtk_widget_grab_default(buttonNext);
  buttonCancel = new_button("IDS_WIZARD_CANCEL");
  gtk_fixed_put(GTK_FIXED(fixed), buttonCancel, kCancelX, kButtonY);

  for (GtkWidget* button : {buttonPrev, buttonNext, buttonCancel}) fit_button_label(button);

  g_signal_connect(buttonPrev, "clicked", G_CALLBACK(on_buttonPrev_clicked), this);
  g_signal_connect(buttonNext, "clicked", G_CALLBACK(on_buttonNext_clicked), this);
  g_signal_connect(buttonCancel, "clicked", G_CALLBACK(button_clicked_handler), this);

  gtk_widget_show_all(fixed);
  backImage.reset(create_back_image());
  gtk_widget_show(window);
}

void CInstallerDlg::initMainWindow() {
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry hints;
  hints.min_width = hints.max_width = hints.base_width = kWindowWidth;
  hints.min_height = hints.max_height = hints.base_height = kWindowHeight;
  gtk_window_set_geometry_hints(
      GTK_WINDOW(window), window, &hints,
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_MENU);
  icon.reset(create_icon_image());
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(window, "key_press_event", G_CALLBACK(gtk_window_key_press_callback), this);
}

void CInstallerDlg::setCurPage(WizardDialogPage* page) {
  if (curPage) {
    for (GtkWidget* w : curPage->widgets) gtk_widget_hide(w);
  }
  curPage = page;
  if (page) {
    for (GtkWidget* w : page->widgets) gtk_widget_show(w);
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
    gtk_button_set_label(GTK_BUTTON(buttonNext), gtk_text(LoadResString("IDS_WIZARD_FINISH")).c_str());
    // Setting the label made a new one: fit it again.
    fit_button_label(buttonNext);
    gtk_widget_set_can_default(buttonNext, TRUE);
    gtk_widget_grab_default(buttonNext);
  }
}

void CInstallerDlg::showPage(const PageView& page) {
  if (!window) showMainWindow();
  applyButtons(page.buttons);
  switch (page.state) {
    case kStateWelcome:
      if (!welcomePage) {
        welcomePage = std::make_unique<MessagePage>(fixed, backImage.get(), page.text);
      } else {
        welcomePage->setMessage(page.text);
      }
      setCurPage(welcomePage.get());
      break;
    case kStateSelectPath:
      if (!dirSelectPage) dirSelectPage = std::make_unique<DirSelectPage>(fixed, backImage.get());
      dirSelectPage->setPath(page.targetDir);
      setCurPage(dirSelectPage.get());
      break;
    case kStateInstalling:
      if (!progressPage) progressPage = std::make_unique<ProgressPage>(fixed, kWindowWidth - 2 * kMargin);
      setCurPage(progressPage.get());
      break;
    case kStateSuccess:
      if (!successPage) successPage = std::make_unique<SuccessFinalPage>(fixed, backImage.get(), page.text);
      setCurPage(successPage.get());
      break;
    case kStateError:
      if (!errorPage) errorPage = std::make_unique<MessagePage>(fixed, backImage.get(), page.text);
      setCurPage(errorPage.get());
      break;
    default:
      break;
  }
}

void CInstallerDlg::showProgress(int percent) {
  if (progressPage) progressPage->setProgress(percent);
}

unsigned CInstallerDlg::message(const WString& text, unsigned flags) {
  return messageBox(this, text, flags, interrupted_);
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

bool CInstallerDlg::descriptionWanted() { return successPage && successPage->isShowReadmeChecked(); }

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
