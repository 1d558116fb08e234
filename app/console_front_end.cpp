#include "app/console_front_end.h"

#include <chrono>
#include <memory>
#include <utility>

#include "platform/console.h"
#include "platform/text_utils.h"

namespace {

constexpr size_t kDefaultColumns = 80;

}  // namespace

bool RateLimiter::allow(int64_t nowMs) {
  if (any_ && nowMs - last_ < interval_) return false;
  any_ = true;
  last_ = nowMs;
  return true;
}

ConsoleReport::ConsoleReport(std::function<void(const std::string&)> write, bool terminal, int columns)
    : ConsoleReport(std::move(write), terminal ? ProgressStyle::kInPlace : ProgressStyle::kNone, columns) {}

ConsoleReport::ConsoleReport(std::function<void(const std::string&)> write, ProgressStyle style, int columns,
                             std::function<int64_t()> nowMs)
    : write_(std::move(write)),
      style_(style),
      nowMs_(std::move(nowMs)),
      width_((columns > 1 ? static_cast<size_t>(columns) : kDefaultColumns) - 1) {
  if (!nowMs_) {
    nowMs_ = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    };
  }
}

ConsoleReport ConsoleReport::standardError() {
  const int fd = 2;
  const bool terminal = is_terminal(fd);
  return ConsoleReport([fd](const std::string& bytes) { write_text(fd, bytes); },
                       terminal ? ProgressStyle::kInPlace : ProgressStyle::kLines, terminal_columns(fd));
}

void ConsoleReport::line(const WString& text) {
  std::string out;
  if (progressShown_) {
    // The last state stays visible above the line.
    out = "\n";
    progressShown_ = false;
    progressLength_ = 0;
  }
  out += narrow_console(one_line_text(text)) + "\n";
  write_(out);
}

void ConsoleReport::progress(int percent, const WString& text) {
  if (style_ == ProgressStyle::kNone) return;
  if (style_ == ProgressStyle::kLines) {
    // A log shows where a run was, not every step: one line a second, and
    // the whole name (a log has no width).
    if (percent == lastPercent_ && text == lastText_) return;
    if (!limiter_.allow(nowMs_())) return;
    lastPercent_ = percent;
    lastText_ = text;
    write_(narrow_console(progressLine(percent, one_line_text(text), static_cast<size_t>(-1))) + "\n");
    return;
  }
  if (progressShown_ && percent == lastPercent_ && text == lastText_) return;
  lastPercent_ = percent;
  lastText_ = text;
  WString drawn = progressLine(percent, one_line_text(text), width_);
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

namespace {

ConsoleReport& report_of(void* self) { return static_cast<ConsoleFrontEnd*>(self)->report(); }

void* console_open(const FrontEndStart&, WString&) {
  return new ConsoleFrontEnd(std::make_unique<ConsoleReport>(ConsoleReport::standardError()));
}

// Only for what console_open made: a ConsoleFrontEnd of a caller's own stays
// the caller's.
void console_close(void* self) { delete static_cast<ConsoleFrontEnd*>(self); }

void console_show_page(void* self, const PageView& page) {
  // The path page has nothing to say on a console: a silent run never asks.
  if (page.state != kStateSelectPath && !page.text.empty()) report_of(self).line(page.text);
}

void console_show_progress(void* self, int percent, const WString& text) { report_of(self).progress(percent, text); }

unsigned console_message(void* self, const WString& text, unsigned) {
  // A message of several lines (a title, then what failed) is written as
  // those lines; each is cleaned of control characters on its own.
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'\n', start);
    report_of(self).line(text.substr(start, end == WString::npos ? WString::npos : end - start));
    if (end == WString::npos) break;
    start = end + 1;
  }
  return kMbResultNone;
}

// Nobody is there to answer: the caller takes the question as unanswered.
unsigned console_ask(void*, const WString&, const WString&, const WString&) { return kMbResultNone; }

FrontEndEvent console_wait(void*, WakeEvent& wake, int timeoutMs) {
  wake.wait(timeoutMs);
  return kEventNone;
}

WString console_target_path(void*) { return WString(); }

bool console_description_wanted(void*) { return false; }

}  // namespace

const FrontEndOps& console_front_end() {
  static const FrontEndOps ops = {
      "console",          false,           console_open,        console_close,
      console_show_page,  console_show_progress, console_message, console_ask,
      console_wait,       console_target_path, console_description_wanted,
  };
  return ops;
}
