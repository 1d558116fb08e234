#include "app/installer_dlg.h"

#include <gdk/gdkkeysyms.h>

#include "app/images.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "install/installer.h"
#include "install/kit_container.h"
#include "platform/file_finder.h"
#include "platform/process.h"
#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "starter/starter.h"

namespace {

constexpr unsigned kErrorBox = 0x01000001u;
constexpr unsigned kQuestionBox = 0x02000002u;
constexpr unsigned kPlainBox = 1u;
constexpr uint64_t kSpaceReg = 3;
constexpr guint kEscapeKey = 0xFF1B;
// The progress loop turns the main loop one iteration at a time; this tick
// makes sure an iteration ends even when no window event comes.
constexpr guint kProgressTickMs = 40;

bool pathExists(const WString& path) {
  if (path.empty()) return false;
  FileFinder finder;
  return finder.reset(path);
}

// Texts go to GTK as UTF-8 whatever the locale.
std::string uiText(const WString& text) { return narrow_utf8(text); }

}  // namespace

CInstallerDlg::CInstallerDlg(int argcIn, char** argvIn, bool silentIn, const std::string& titleIn,
                             const WString& langCodeIn, bool useCwdIn)
    : listFromBase(false),
      baseConfigExists(false),
      silent(silentIn),
      langCode(langCodeIn),
      state(kStateNone),
      welcomePage(nullptr),
      dirSelectPage(nullptr),
      curPage(nullptr),
      progressPage(nullptr),
      successPage(nullptr),
      errorPage(nullptr),
      useCwd(useCwdIn),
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

WString CInstallerDlg::getEfdFullPath() {
  std::string source = useCwd ? current_directory() : executable_path();
  // Unknown working directory or executable: no kit, rather than a guess.
  if (source.empty()) return WString();
  return kitPathIn(useCwd ? source : directoryOf(source));
}

bool CInstallerDlg::OnInitDialog() {
  WString candidate = getEfdFullPath();
  if (!pathExists(candidate)) {
    messageBox(this, LoadResString("IDS_ERROR_NOSOURCE"), kErrorBox);
    return false;
  }
  kitPath = candidate;
  baseConfigExists = pathExists(get_local_config_file_path_base());
  if (pathExists(get_local_config_file_path())) {
    get_tmplts_list(tmpltsList, true, false);
  } else if (baseConfigExists) {
    get_tmplts_list(tmpltsList, true, true);
    listFromBase = !tmpltsList.empty();
  }
  targetDir = proposeTargetDir(tmpltsList, [](const WString& dir) { return isWritePermitted(dir); },
                               w5_app_data_dir(false) + u"tmplts" + kPathSeparator);

  DWORD size = 0;
  DWORD free = 0;
  if (FileSystem::GetFileSize(kitPath, &size) == 0 && FileSystem::GetFreeSpaceTmpDir(&free) == 0 &&
      kSpaceReg * static_cast<uint64_t>(size) > static_cast<uint64_t>(free)) {
    messageBox(this, LoadResString("IDS_ERROR_NOSPACE"), kErrorBox);
    return false;
  }
  if (installData.open(kitPath) != 0) {
    messageBox(this, LoadResString("IDS_ERROR_DAMAGEDSOURCE"), kErrorBox);
    return false;
  }
  // A silent run would otherwise install relative to the working directory.
  if (silent && targetDir.empty()) {
    messageBox(this, LoadResString("IDS_SETUP_EMPTYTARGET"), kErrorBox);
    installData.close();
    return false;
  }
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
  if (state == kStateSuccess) {
    exitStatus_ = kExitInstalled;
  } else if (state == kStateError) {
    exitStatus_ = cancelRequested_ ? kExitCancelled : kExitFailed;
  } else {
    exitStatus_ = kExitCancelled;
  }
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

void CInstallerDlg::titles(WString& product, WString& vendor) {
  product.clear();
  vendor.clear();
  for (const auto& d : installData.descriptions) {
    if (compare_nocase(d.language, langCode) == 0) {
      product = d.productName;
      vendor = d.vendorName;
      return;
    }
  }
}

void CInstallerDlg::showWelcomePage() {
  WString product;
  WString vendor;
  titles(product, vendor);
  if (product.empty()) product = LoadResString("IDS_DEFPRODUCT");
  if (vendor.empty()) vendor = LoadResString("IDS_DEFPROVIDER");
  WString message = LoadResString("IDS_WELCOME_TITLE") + u" " + product + u" (" + vendor + u").";
  if (!welcomePage) welcomePage = new MessagePage(fixed, backImage, message);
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

  if (installThread.start(this, &processData) != 0) {
    messageBox(this, LoadResString("IDS_INSTALL_ERROR"), kErrorBox);
    showErrorFinalPage();
    return;
  }

  guint tick = g_timeout_add(kProgressTickMs, on_progress_tick, this);
  DWORD code = 0;
  WString text;
  int percent = 0;
  while (code == 0 && percent < 100) {
    processData.getInstallState(code, text, percent);
    progressPage->setProgress(percent);
    gtk_main_iteration();
  }
  g_source_remove(tick);

  if (code != 0) {
    // A cancellation the user asked for needs no error box: the error page
    // says what happened.
    if (!(code == kErrorCancelled && cancelRequested_)) messageBox(this, text, kErrorBox);
    showErrorFinalPage();
    return;
  }
  showSuccessFinalPage();
  recordTemplatesDirectory(tmpltsList, recordedDirectory(targetDir), listFromBase, baseConfigExists,
                           [](const std::vector<WString>& list, bool base) { set_tmplts_list(list, base); });
}

bool CInstallerDlg::updateProgress() {
  Installer installer;
  installer.run(&processData);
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
  if (state == kStateSuccess && config::is_safe_entry_name(name) && pathExists(path) && successPage &&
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
  installThread.stop();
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
