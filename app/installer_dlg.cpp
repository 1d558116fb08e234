#include "app/installer_dlg.h"

#include <gdk/gdkkeysyms.h>

#include "app/images.h"
#include "app/installer_start.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "install/installer.h"
#include "install/kit_container.h"
#include "platform/file_finder.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "starter/starter.h"

namespace {

constexpr unsigned kErrorBox = 0x01000001u;
constexpr unsigned kQuestionBox = 0x02000002u;
constexpr unsigned kPlainBox = 1u;
constexpr guint kEscapeKey = 0xFF1B;
// The progress loop turns the main loop one iteration at a time; this tick
// makes sure an iteration ends even when no window event comes.
constexpr guint kProgressTickMs = 40;

// Texts go to GTK as UTF-8 whatever the locale.
std::string uiText(const WString& text) { return narrow_utf8(text); }

}  // namespace

CInstallerDlg::CInstallerDlg(int argcIn, char** argvIn, const CommandLine& line, const std::string& titleIn)
    : listFromBase(false),
      baseConfigExists(false),
      silent(line.silent),
      commandLine(line),
      langCode(line.langCode),
      state(kStateNone),
      welcomePage(nullptr),
      dirSelectPage(nullptr),
      curPage(nullptr),
      progressPage(nullptr),
      successPage(nullptr),
      errorPage(nullptr),
      useCwd(line.useCwd),
      backImage(nullptr),
      buttonPrev(nullptr),
      buttonNext(nullptr),
      buttonCancel(nullptr),
      argc(argcIn),
      argv(argvIn),
      width(500),
      height(360),
      title(titleIn),
      window(nullptr),
      fixed(nullptr),
      icon(nullptr) {
  gtk_init(&argc, &argv);
  processData.setInstallState(0, LoadResString("IDS_PREPARECOPY"), 0);
}

CInstallerDlg::~CInstallerDlg() {
  waitForWorker();
  installData.close();
}

WString CInstallerDlg::getTitle() { return widen_utf8(title); }

bool CInstallerDlg::initDisplay(int* argcInOut, char*** argvInOut) {
  return gtk_init_check(argcInOut, argvInOut) != FALSE;
}

WString CInstallerDlg::getEfdFullPath() { return kitPathFor(useCwd); }

bool CInstallerDlg::OnInitDialog() {
  InstallStart start;
  if (const char* refusal = prepareInstall(getEfdFullPath(), commandLine, installData, start)) {
    messageBox(this, LoadResString(refusal), kErrorBox);
    return false;
  }
  kitPath = start.kitPath;
  tmpltsList = start.tmpltsList;
  listFromBase = start.listFromBase;
  baseConfigExists = start.baseConfigExists;
  targetDir = start.targetDir;
  return true;
}

void CInstallerDlg::DoModal() {
  if (!OnInitDialog()) {
    exitStatus_ = kExitCannotStart;
    return;
  }
  showMainWindow();
  showWelcomePage();
  if (!silent) {
    gtk_main();
  } else {
    showProgressPage();
  }
  // The worker may still be restoring the templates directory after a
  // failure: the process must not end before it has finished.
  waitForWorker();
  installData.close();
  exitStatus_ = exitStatusFor(state, cancelRequested_);
}

void CInstallerDlg::waitForWorker() { installThread.join(); }

void CInstallerDlg::showMainWindow() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  initMainWindow();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());

  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator, width - 20, 5);
  gtk_fixed_put(GTK_FIXED(fixed), separator, 10, 310);

  buttonPrev = gtk_button_new_with_label(uiText(LoadResString("IDS_WIZARD_BACK")).c_str());
  gtk_widget_set_size_request(buttonPrev, 80, 30);
  gtk_fixed_put(GTK_FIXED(fixed), buttonPrev, 230, 320);

  buttonNext = gtk_button_new_with_label(uiText(LoadResString("IDS_WIZARD_NEXT")).c_str());
  gtk_widget_set_size_request(buttonNext, 80, 30);
  gtk_fixed_put(GTK_FIXED(fixed), buttonNext, 310, 320);
  gtk_widget_set_can_default(buttonNext, TRUE);
  gtk_widget_grab_default(buttonNext);

  buttonCancel = gtk_button_new_with_label(uiText(LoadResString("IDS_WIZARD_CANCEL")).c_str());
  gtk_widget_set_size_request(buttonCancel, 80, 30);
  gtk_fixed_put(GTK_FIXED(fixed), buttonCancel, 410, 320);

  for (GtkWidget* button : {buttonPrev, buttonNext, buttonCancel}) fit_button_label(button);

  g_signal_connect(buttonPrev, "clicked", G_CALLBACK(on_buttonPrev_clicked), this);
  g_signal_connect(buttonNext, "clicked", G_CALLBACK(on_buttonNext_clicked), this);
  g_signal_connect(buttonCancel, "clicked", G_CALLBACK(button_clicked_handler), this);

  gtk_widget_show_all(fixed);
  backImage = createBackImage();
  gtk_widget_show(window);
}

void CInstallerDlg::initMainWindow() {
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry hints;
  hints.min_width = hints.max_width = hints.base_width = width;
  hints.min_height = hints.max_height = hints.base_height = height;
  gtk_window_set_geometry_hints(
      GTK_WINDOW(window), window, &hints,
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_MENU);
  icon = createIcon();
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon);
  fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(window, "key_press_event", G_CALLBACK(gtk_window_key_press_callback), this);
}

GdkPixbuf* CInstallerDlg::createIcon() { return create_icon_image(); }

GdkPixbuf* CInstallerDlg::createBackImage() { return create_back_image(); }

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

void CInstallerDlg::applyButtons() {
  ButtonStates b = buttonsFor(state, silent);
  if (b.prevVisible) gtk_widget_show(buttonPrev); else gtk_widget_hide(buttonPrev);
  gtk_widget_set_sensitive(buttonPrev, b.prevSensitive);
  if (b.nextVisible) gtk_widget_show(buttonNext); else gtk_widget_hide(buttonNext);
  gtk_widget_set_sensitive(buttonNext, b.nextSensitive);
  gtk_widget_set_sensitive(buttonCancel, b.cancelSensitive);
  if (b.nextIsFinish) {
    gtk_button_set_label(GTK_BUTTON(buttonNext), uiText(LoadResString("IDS_WIZARD_FINISH")).c_str());
    // Setting the label made a new one: fit it again.
    fit_button_label(buttonNext);
    gtk_widget_set_can_default(buttonNext, TRUE);
    gtk_widget_grab_default(buttonNext);
  }
}

void CInstallerDlg::showWelcomePage() {
  if (!welcomePage) welcomePage = new MessagePage(fixed, backImage, welcomeText(installData, langCode));
  state = kStateWelcome;
  applyButtons();
  setCurPage(welcomePage);
}

void CInstallerDlg::showSelectPathPage() {
  state = kStateSelectPath;
  if (!dirSelectPage) dirSelectPage = new DirSelectPage(fixed, backImage);
  dirSelectPage->setPath(targetDir);
  applyButtons();
  setCurPage(dirSelectPage);
}

void CInstallerDlg::showProgressPage() {
  if (!progressPage) progressPage = new ProgressPage(fixed, width - 20);
  processData.init(&installData, targetDir);
  setCurPage(progressPage);
  state = kStateInstalling;
  applyButtons();

  DWORD code = 0;
  WString text;
  followWorker(code, text);
  const InstallOutcome outcome = installOutcome(code, cancelRequested_);
  if (outcome.state == kStateError) {
    // Nobody is there to answer a box when a signal asked the wizard to end.
    if (outcome.showWorkerMessage && !terminationRequested_) messageBox(this, text, kErrorBox);
    showErrorFinalPage();
  } else {
    showSuccessFinalPage();
    recordTemplatesDirectory(tmpltsList, recordedDirectory(targetDir), listFromBase, baseConfigExists,
                             [](const std::vector<WString>& list, bool base) { set_tmplts_list(list, base); });
  }
  // The last page is shown (and the starter file written); the window goes,
  // which ends the wizard with the status of its last page.
  if (terminationRequested_ && window) gtk_widget_destroy(window);
}

void CInstallerDlg::followWorker(DWORD& code, WString& text) {
  // Only while the worker runs: outside the installation a signal ends the
  // wizard as usual, and there is nothing half-written then.
  TerminationSignals signals;
  workerDone_.store(false);
  const int started = installThread.start(this, &processData);
  if (started != 0) {
    code = static_cast<DWORD>(started);
    text = LoadResString("IDS_INSTALL_ERROR");
    return;
  }

  guint tick = g_timeout_add(kProgressTickMs, on_progress_tick, this);
  code = 0;
  int percent = 0;
  while (code == 0 && percent < 100) {
    if (signals.caught() != 0 && !terminationRequested_) {
      terminationRequested_ = true;
      abortInstall();
    }
    processData.getInstallState(code, text, percent);
    progressPage->setProgress(percent);
    gtk_main_iteration();
  }
  // After a failure or a cancellation the worker is still restoring the
  // templates directory; a signal now must not end the process under it.
  while (!workerDone_.load()) gtk_main_iteration();
  g_source_remove(tick);
  if (signals.caught() != 0) terminationRequested_ = true;
}

bool CInstallerDlg::updateProgress() {
  Installer installer;
  installer.run(&processData);
  workerDone_.store(true);
  return false;
}

void CInstallerDlg::showSuccessFinalPage() {
  state = kStateSuccess;
  if (!successPage) successPage = new SuccessFinalPage(fixed, backImage, LoadResString("IDS_SUCCESS_FINISH"));
  setFinishButtons();
  setCurPage(successPage);
}

void CInstallerDlg::showErrorFinalPage() {
  if (!errorPage) errorPage = new MessagePage(fixed, backImage, LoadResString("IDS_ERROR_FINISH"));
  state = kStateError;
  setFinishButtons();
  setCurPage(errorPage);
}

void CInstallerDlg::setFinishButtons() { applyButtons(); }

void CInstallerDlg::finalize() {
  if (state != kStateSuccess && state != kStateError) return;
  std::vector<DescriptionChoice> choices;
  for (const auto& d : installData.descriptions) choices.push_back({d.language, d.descriptionFile});
  WString name = chooseDescriptionFile(choices, langCode);
  WString path = descriptionPath(targetDir, name);
  // The document must be one of the installed files, never a path that
  // leads out of the templates directory.
  if (state == kStateSuccess && config::is_safe_entry_name(name) && path_exists(path) && successPage &&
      successPage->isShowReadmeChecked()) {
    std::string narrow = narrow_lib(path);
    // Started without a shell and not waited for: the viewer may stay open
    // while the wizard ends.
    if (!narrow.empty()) run_program({"xdg-open", narrow}, RunOptions{true, false});
  }
  if (window) gtk_widget_destroy(window);
}

void CInstallerDlg::processCancel() {
  if (messageBox(this, LoadResString("IDS_ACCEPT_CANCEL"), kQuestionBox) == 1 && window) {
    gtk_widget_destroy(window);
  }
}

bool CInstallerDlg::processKeyPress(GdkEventKey* event) {
  if (event == nullptr || event->keyval != kEscapeKey) return false;
  if (state == kStateInstalling) {
    abortInstall();
  } else {
    processCancel();
  }
  return true;
}

void CInstallerDlg::abortInstall() {
  // Not installThread.stop(): the worker makes one pass, and keeping it from
  // starting that pass (a Cancel queued right behind Next) would leave nobody
  // to publish the final state the progress loop waits for.
  if (!cancelRequested_) {
    cancelRequested_ = true;
    processData.setCancel(true);
  }
}

void CInstallerDlg::on_buttonPrev_clicked(GtkWidget*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  if (dlg && dlg->state == kStateSelectPath) dlg->showWelcomePage();
}

void CInstallerDlg::on_buttonNext_clicked(GtkWidget*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  if (!dlg) return;
  switch (dlg->state) {
    case kStateWelcome:
      dlg->showSelectPathPage();
      break;
    case kStateSelectPath: {
      WString path = dlg->dirSelectPage->getPath();
      replace_all(path, kBadPathSeparator, kPathSeparator);
      if (path.empty()) {
        messageBox(dlg, LoadResString("IDS_SETUP_EMPTYTARGET"), kPlainBox);
        return;
      }
      dlg->targetDir = path;
      dlg->showProgressPage();
      break;
    }
    case kStateSuccess:
    case kStateError:
      dlg->finalize();
      break;
    default:
      break;
  }
}

void CInstallerDlg::button_clicked_handler(GtkWidget*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  if (!dlg) return;
  if (dlg->state == kStateInstalling) {
    dlg->abortInstall();
  } else {
    dlg->processCancel();
  }
}

gboolean CInstallerDlg::gtk_window_key_press_callback(GtkWidget*, GdkEventKey* event, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  if (!dlg) return FALSE;
  return dlg->processKeyPress(event) ? TRUE : FALSE;
}

gboolean CInstallerDlg::on_window_delete(GtkWidget*, GdkEvent*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  // Closing the window during the installation cancels it; the window stays
  // until the worker has rolled back and the error page is shown.
  if (dlg && dlg->state == kStateInstalling) {
    dlg->abortInstall();
    return TRUE;
  }
  return FALSE;
}

void CInstallerDlg::on_window_destroy(GtkWidget*, void* data) {
  auto* dlg = static_cast<CInstallerDlg*>(data);
  if (dlg) dlg->window = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean CInstallerDlg::on_progress_tick(void*) { return TRUE; }
