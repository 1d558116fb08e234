#include "install/run_log.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "platform/file_api.h"
#include "platform/file_at.h"

namespace {

constexpr const char* kLogName = "log";
constexpr const char* kOlderLogName = "log.1";

// The time of a line, to the second. A run writes a line per file: the text
// is made again only when the second changes (per thread, so that two logs
// on two threads need no lock).
const std::string& utc_now() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now == last && !text.empty()) return text;
  last = now;
  struct tm parts;
  char buffer[32];
  if (gmtime_r(&now, &parts) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    text = "-";
  } else {
    text = buffer;
  }
  return text;
}

}  // namespace

void append_log_escaped(std::string& out, const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + path.size());
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

std::string log_escaped(const std::string& path) {
  std::string out;
  append_log_escaped(out, path);
  return out;
}

const char* decision_reason(EntryAction action, const FileStatus& existing) {
  switch (action) {
    case EntryAction::kCopy:
      return "missing";
    case EntryAction::kReplace:
      return existing.type == FileType::kSymbolicLink ? "link" : "older";
    case EntryAction::kKeep:
      return "up-to-date";
    case EntryAction::kRefuse:
      break;
  }
  return "refused";
}

void RunLog::note(int error, const std::string& path) {
  if (error_ != 0 || error == 0) return;
  error_ = error;
  failedPath_ = path;
}

void RunLog::open(const StateDirectory& state, const std::string& extraPath) {
  flush();
  log_.reset();
  extra_.reset();
  error_ = 0;
  failedPath_.clear();
  run_ = random_name_part(8);
  logPath_ = state.path().empty() ? std::string() : state.path() + "/" + kLogName;
  if (state.folder() >= 0) {
    const FileStatus status = status_at(state.folder(), kLogName);
    // Rotated once it is large: the newest lines are kept, and the older
    // file of the two is what a person looks at for last month.
    if (status.type == FileType::kRegular && status.size >= kRotateBytes) {
      note(rename_at(state.folder(), kLogName, state.folder(), kOlderLogName), logPath_);
    }
    note(open_at(state.folder(), kLogName, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600, log_),
         logPath_);
    if (log_.valid() && status_at(log_.get(), std::string()).type != FileType::kRegular) {
      // A FIFO put there would take the lines somewhere else, or block.
      note(EINVAL, logPath_);
      log_.reset();
    }
  } else {
    note(ENOENT, logPath_);
  }
  extraPath_ = extraPath;
  if (!extraPath.empty()) {
    UniqueFd file;
    const int error = open_append_file(extraPath, 0600, file);
    note(error, extraPath);
    if (error == 0) extra_ = std::move(file);
  }
}

void RunLog::write(const std::string& rest) {
  if (!isOpen()) return;
  startLine();
  pending_ += rest;
  endLine();
}

void RunLog::startLine() {
  pending_ += utc_now();
  pending_ += ' ';
  pending_ += run_;
  pending_ += ' ';
}

void RunLog::endLine() {
  pending_ += '\n';
  if (pending_.size() >= kBlockBytes) flush();
}

void RunLog::flush() {
  if (pending_.empty()) return;
  const std::string block = std::move(pending_);
  pending_.clear();
  if (log_.valid()) {
    const int error = append_bytes(log_.get(), block);
    if (error != 0) {
      note(error, logPath_);
      log_.reset();
    }
  }
  if (extra_.valid()) {
    const int error = append_bytes(extra_.get(), block);
    if (error != 0) {
      note(error, extraPath_);
      extra_.reset();
    }
  }
}

void RunLog::start(const std::string& target) {
  // Out at once: a run killed before its first block still shows that it
  // began.
  write("start " + log_escaped(target));
  flush();
}

void RunLog::decision(const std::string& relative, EntryAction action, const char* reason) {
  step(relative, entry_action_word(action), reason);
}

void RunLog::step(const std::string& relative, const char* action, const char* reason) {
  // Built in place: a line a file.
  if (!isOpen()) return;
  startLine();
  pending_ += action;
  pending_ += ' ';
  pending_ += reason != nullptr && *reason ? reason : "-";
  pending_ += ' ';
  append_log_escaped(pending_, relative);
  endLine();
}

void RunLog::end(const char* result, const char* kind) {
  write(std::string("end ") + result + " " + (kind != nullptr && *kind ? kind : "-"));
  flush();
}
