// The wizard: checks the kit before any window exists, builds the one
// fixed-size window with Back, Next and Cancel, leads through the pages,
// starts the install worker and follows it, records the templates directory
// after success and may open the kit's description on Finish.
//
// Everything runs on the main thread except updateProgress(), which the worker
// thread calls. The controller owns the pages (never deleted before the
// process ends), the shared install state, the kit reader and the worker.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/installer_logic.h"
#include "app/wizard_pages.h"
#include "app/wnd.h"
#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/install_thread.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/wide_string.h"

class CInstallerDlg : public CWnd, public InstallRunner {
 public:
  // `argv` must outlive the controller; gtk_init sees copies of argc/argv.
  // `line` gives silent, the language code, usecwd and a target of "-D".
  CInstallerDlg(int argc, char** argv, const CommandLine& line, const std::string& title);
  // Waits for the worker, so that the kit's temporary copy is never removed
  // under it.
  ~CInstallerDlg();

  CInstallerDlg(const CInstallerDlg&) = delete;
  CInstallerDlg& operator=(const CInstallerDlg&) = delete;

  // The window title, for message boxes.
  WString getTitle() override;

  // Opens the display for GTK, from the arguments (GTK takes its own out of
  // them). False when no display can be opened: nothing of GTK may be used
  // then, and no CInstallerDlg be made. Main thread, before anything else of
  // GTK.
  static bool initDisplay(int* argc, char*** argv);

  // Checks the kit and proposes the directory (installer_start.h). False: a
  // message was shown and no window must be shown.
  bool OnInitDialog();
  // Runs the wizard to its end. Returns only when the worker has finished.
  void DoModal();
  // One of kExitInstalled, kExitFailed, kExitCannotStart, kExitCancelled;
  // meaningful after DoModal.
  int exitStatus() const { return exitStatus_; }

  void showMainWindow();
  void initMainWindow();
  GdkPixbuf* createIcon();
  GdkPixbuf* createBackImage();
  void setCurPage(WizardDialogPage* page);
  void showWelcomePage();
  void showSelectPathPage();
  void showProgressPage();
  void showSuccessFinalPage();
  void showErrorFinalPage();
  void setFinishButtons();
  WString getEfdFullPath();
  void finalize();
  void processCancel();
  bool processKeyPress(GdkEventKey* event);
  void abortInstall();

  // Worker thread: one installation run. Returns false, so the worker's loop
  // ends after it.
  bool updateProgress() override;

  static void on_buttonPrev_clicked(GtkWidget* widget, void* data);
  static void on_buttonNext_clicked(GtkWidget* widget, void* data);
  static void button_clicked_handler(GtkWidget* widget, void* data);
  static gboolean gtk_window_key_press_callback(GtkWidget* widget, GdkEventKey* event, void* data);
  static gboolean on_window_delete(GtkWidget* widget, GdkEvent* event, void* data);
  static void on_window_destroy(GtkWidget* widget, void* data);
  static gboolean on_progress_tick(void* data);

  bool listFromBase;
  bool baseConfigExists;
  bool silent;
  CommandLine commandLine;
  InstallProcessData processData;
  std::vector<WString> tmpltsList;
  WString targetDir;
  WString kitPath;
  config::InstallData<LZCompressor, FileSystem> installData;
  WString langCode;
  int state;
  MessagePage* welcomePage;
  DirSelectPage* dirSelectPage;
  WizardDialogPage* curPage;
  ProgressPage* progressPage;
  SuccessFinalPage* successPage;
  MessagePage* errorPage;
  bool useCwd;
  GdkPixbuf* backImage;
  GtkWidget* buttonPrev;
  GtkWidget* buttonNext;
  GtkWidget* buttonCancel;
  int argc;
  char** argv;
  int width;
  int height;
  std::string title;
  GtkWidget* window;
  GtkWidget* fixed;
  GdkPixbuf* icon;
  InstallThread installThread;

 private:
  void applyButtons();
  void waitForWorker();
  // Follows the worker until its final state, then until it has ended (a
  // rollback included), turning the main loop. Returns the final state.
  void followWorker(DWORD& code, WString& text);

  bool cancelRequested_ = false;
  // A termination signal came during the installation: the wizard ends after
  // it instead of waiting on its last page.
  bool terminationRequested_ = false;
  // Set by the worker thread when its pass is over.
  std::atomic<bool> workerDone_{false};
  int exitStatus_ = kExitCannotStart;
};
