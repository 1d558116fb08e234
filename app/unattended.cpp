#include "app/unattended.h"

#include <utility>

#include "app/installer_start.h"
#include "app/string_resources.h"
#include "install/install_process_data.h"
#include "install/install_thread.h"
#include "install/installer.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/text_utils.h"
#include "starter/starter.h"

namespace {

// As often as the wizard's progress loop turns: quick enough for a
// cancellation and for the progress line, cheap for the worker.
constexpr int kPollMilliseconds = 40;
constexpr size_t kDefaultColumns = 80;

WString shownText(WString text) {
  for (WChar& c : text) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
  }
  return text;
}

// The worker's pass: one installation.
class Worker : public InstallRunner {
 public:
  explicit Worker(InstallProcessData& data) : data_(data) {}
  bool updateProgress() override {
    Installer installer;
    installer.run(&data_);
    return false;
  }

 private:
  InstallProcessData& data_;
};

}  // namespace

ConsoleReport::ConsoleReport(std::function<void(const std::string&)> write, bool terminal, int columns)
    : write_(std::move(write)),
      terminal_(terminal),
      width_((columns > 1 ? static_cast<size_t>(columns) : kDefaultColumns) - 1) {}

ConsoleReport ConsoleReport::standardError() {
  const int fd = 2;
  return ConsoleReport([fd](const std::string& bytes) { write_text(fd, bytes); }, is_terminal(fd),
                       terminal_columns(fd));
}

void ConsoleReport::line(const WString& text) {
  std::string out;
  if (progressShown_) {
    // The last state stays visible above the line.
    out = "\n";
    progressShown_ = false;
    progressLength_ = 0;
  }
  out += narrow_console(shownText(text)) + "\n";
  write_(out);
}

void ConsoleReport::progress(int percent, const WString& text) {
  if (!terminal_) return;
  if (progressShown_ && percent == lastPercent_ && text == lastText_) return;
  lastPercent_ = percent;
  lastText_ = text;
  WString drawn = progressLine(percent, shownText(text), width_);
  const size_t length = drawn.size();
  // A shorter line must not leave the end of the longer one before it.
  if (length < progressLength_) drawn.append(progressLength_ - length, u' ');
  write_("\r" + narrow_console(drawn));
  progressShown_ = true;
  progressLength_ = length;
}

WString progressLine(int percent, const WString& text, size_t width) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  WString line = string_ito(percent, 10);
  line.insert(0, 3 - line.size(), u' ');
  line += u"% ";
  if (line.size() + text.size() <= width) return line + text;
  const WString cut = u"...";
  if (width <= line.size() + cut.size()) return line.substr(0, width);
  return line + cut + text.substr(text.size() - (width - line.size() - cut.size()));
}

int runUnattended(const WString& kitPath, const CommandLine& line, ConsoleReport& report) {
  // Caught from before the kit is inflated: a request to stop then still
  // removes the temporary copy on the way out.
  TerminationSignals signals;
  InstallProcessData::Kit kit;
  InstallStart start;
  CommandLine silentLine = line;
  silentLine.silent = true;
  if (const char* refusal = prepareInstall(kitPath, silentLine, kit, start)) {
    report.line(LoadResString(refusal));
    return kExitCannotStart;
  }
  report.line(welcomeText(kit, line.langCode));
  if (signals.caught() != 0) {
    kit.close();
    report.line(LoadResString("IDS_ERROR_FINISH"));
    return kExitCancelled;
  }

  InstallProcessData processData;
  processData.setInstallState(0, LoadResString("IDS_PREPARECOPY"), 0);
  processData.init(&kit, start.targetDir);
  Worker worker(processData);
  InstallThread thread;
  report.line(LoadResString("IDS_PROGRESS_START"));
  if (thread.start(&worker, &processData) != 0) {
    kit.close();
    report.line(LoadResString("IDS_INSTALL_ERROR"));
    report.line(LoadResString("IDS_ERROR_FINISH"));
    return exitStatusFor(kStateError, false);
  }

  bool cancelRequested = false;
  DWORD code = 0;
  WString text;
  int percent = 0;
  for (;;) {
    if (!cancelRequested && signals.caught() != 0) {
      // As the Cancel button does; the worker looks at the flag after each
      // file and rolls back.
      cancelRequested = true;
      processData.setCancel(true);
    }
    processData.getInstallState(code, text, percent);
    if (code != 0) break;
    report.progress(percent, text);
    if (percent >= 100) break;
    Sleep(kPollMilliseconds);
  }
  // After a failure or a cancellation the worker is still restoring the
  // templates directory: the signals stay caught until it has finished.
  thread.join();
  kit.close();

  const InstallOutcome outcome = installOutcome(code, cancelRequested);
  if (outcome.state == kStateSuccess) {
    recordTemplatesDirectory(start.tmpltsList, recordedDirectory(start.targetDir), start.listFromBase,
                             start.baseConfigExists,
                             [](const std::vector<WString>& list, bool base) { set_tmplts_list(list, base); });
    report.line(LoadResString("IDS_SUCCESS_FINISH"));
  } else {
    if (outcome.showWorkerMessage) report.line(text);
    report.line(LoadResString("IDS_ERROR_FINISH"));
  }
  return exitStatusFor(outcome.state, cancelRequested);
}
