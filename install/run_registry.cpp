#include "install/run_registry.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <set>
#include <sstream>
#include <utility>

#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

namespace {

constexpr char kVersion[] = "qrw5-run 2";
constexpr char kSuffix[] = ".reg";
constexpr char kCopyVersion[] = "qrw5-copy 1";
constexpr char kCopySuffix[] = ".copy";
constexpr char kToldName[] = "journals-left-alone";
// An entry this large is not one of ours.
constexpr size_t kEntryLimit = 1 << 20;
// How many journals the note of those told remembers.
constexpr size_t kToldLimit = 256;

const char* state_word(RunRegistration::State state) {
  switch (state) {
    case RunRegistration::State::kFinished:
      return "finished";
    case RunRegistration::State::kRunning:
      break;
  }
  return "running";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads the whole small regular file open as `file`, owned by this user: 0,
// or the errno (EPERM for another owner's file).
int read_own_descriptor(int file, size_t limit, std::string& bytes) {
  bytes.clear();
  const FileStatus status = status_at(file, std::string());
  if (status.type != FileType::kRegular) return EINVAL;
  if (status.owner != g_sys.geteuid()) return EPERM;
  if (status.size > limit) return EFBIG;
  char buffer[16384];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return g_sys.read(file, buffer, sizeof buffer); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (bytes.size() + static_cast<size_t>(n) > limit) return EFBIG;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The same for the file `name` of `directory`, without moving its access
// time where this process may ask for that (a look, as a dry run's, changes
// nothing).
int read_own_file(int directory, const std::string& name, size_t limit, std::string& bytes) {
  bytes.clear();
  UniqueFd file;
  if (const int error = open_unnoticed_at(directory, name, file)) return error;
  return read_own_descriptor(file.get(), limit, bytes);
}

bool same_identity(const FileStatus& a, const FileStatus& b) {
  return a.type != FileType::kNone && b.type != FileType::kNone && a.device == b.device && a.inode == b.inode;
}

int write_own_file(int directory, const std::string& name, const std::string& content, bool flush) {
  ReplaceAttributes attributes;
  attributes.directoryFd = directory;
  attributes.flush = flush;
  attributes.syncDirectory = flush;
  attributes.createMode = 0600;
  const ReplaceResult result = replace_file(name, content, attributes);
  return result.ok() ? 0 : result.error;
}

}  // namespace

std::string format_registration(const RunRegistration& r) {
  std::string out = std::string(kVersion) + "\n";
  out += "target " + hex_word(r.target) + "\n";
  if (r.haveIdentity) {
    out += "identity " + std::to_string(static_cast<unsigned long long>(r.device)) + " " +
           std::to_string(static_cast<unsigned long long>(r.inode)) + "\n";
  }
  if (r.haveTimes) {
    out += "times " + std::to_string(static_cast<long long>(r.accessed.tv_sec)) + " " +
           std::to_string(r.accessed.tv_nsec) + " " + std::to_string(static_cast<long long>(r.modified.tv_sec)) +
           " " + std::to_string(r.modified.tv_nsec) + "\n";
  }
  if (!r.journal.empty()) out += "journal " + hex_word(r.journal) + "\n";
  if (!r.secret.empty()) out += "secret " + hex_word(r.secret) + "\n";
  if (!r.staging.empty()) out += "staging " + hex_word(r.staging) + "\n";
  for (const MadeLevel& level : r.madeLevels) {
    out += "made " + hex_word(level.path);
    // After the path: a reader of the version before takes the first word
    // only.
    if (level.haveIdentity) {
      out += " " + std::to_string(static_cast<unsigned long long>(level.device)) + " " +
             std::to_string(static_cast<unsigned long long>(level.inode));
    }
    out += "\n";
  }
  out += std::string("state ") + state_word(r.state) + "\n";
  return out;
}

bool parse_registration(const std::string& text, RunRegistration& r) {
  const std::string entry = r.entry;
  r = RunRegistration();
  r.entry = entry;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kVersion) return false;
  bool haveState = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    if (kind == "target") {
      if (!(words >> word) || !unhex_word(word, r.target)) return false;
    } else if (kind == "identity") {
      unsigned long long device = 0, inode = 0;
      if (!(words >> device >> inode)) return false;
      r.device = static_cast<dev_t>(device);
      r.inode = static_cast<ino_t>(inode);
      r.haveIdentity = true;
    } else if (kind == "times") {
      long long as = 0, ans = 0, ms = 0, mns = 0;
      if (!(words >> as >> ans >> ms >> mns)) return false;
      r.accessed = {static_cast<time_t>(as), static_cast<long>(ans)};
      r.modified = {static_cast<time_t>(ms), static_cast<long>(mns)};
      r.haveTimes = true;
    } else if (kind == "journal") {
      if (!(words >> word) || !unhex_word(word, r.journal)) return false;
    } else if (kind == "secret") {
      if (!(words >> word) || !unhex_word(word, r.secret)) return false;
    } else if (kind == "staging") {
      if (!(words >> word) || !unhex_word(word, r.staging)) return false;
    } else if (kind == "made") {
      MadeLevel level;
      if (!(words >> word) || !unhex_word(word, level.path) || level.path.empty() || level.path[0] != '/') {
        return false;
      }
      unsigned long long device = 0, inode = 0;
      if (words >> device) {
        if (!(words >> inode)) return false;
        level.haveIdentity = true;
        level.device = static_cast<dev_t>(device);
        level.inode = static_cast<ino_t>(inode);
      }
      r.madeLevels.push_back(level);
    } else if (kind == "state") {
      words >> word;
      if (word == "running") {
        r.state = RunRegistration::State::kRunning;
      } else if (word == "finished") {
        r.state = RunRegistration::State::kFinished;
      } else {
        return false;
      }
      haveState = true;
    }
  }
  // A journal's name is one level inside the target; the target is a full path.
  if (r.target.empty() || r.target[0] != '/' || !haveState) return false;
  if (!r.journal.empty() && (r.journal.find('/') != std::string::npos || !is_clean_relative_path(r.journal))) {
    return false;
  }
  // A staging directory is one hidden level beside the target, never the
  // target's parent or anything above.
  if (!r.staging.empty() && (r.staging.find('/') != std::string::npos || !is_clean_relative_path(r.staging) ||
                             r.staging.compare(0, 14, ".qrw5-staging-") != 0 || r.target == "/")) {
    return false;
  }
  return true;
}

int write_registration(StateDirectory& state, RunRegistration& registration, bool flush) {
  // The folder goes with the last registration: it may be missing, or go
  // between its making and the file made in it (ENOENT then), when another
  // run removes its last one meanwhile. Every attempt makes it anew, so only
  // a folder that keeps vanishing ends the run.
  int error = ENOENT;
  for (int attempt = 0; attempt < 8 && error == ENOENT; ++attempt) {
    if (state.runs() < 0 || attempt > 0) {
      if (const int made = state.makeRuns()) return made;
    }
    if (registration.entry.empty()) {
      for (int name = 0; name < 10 && registration.entry.empty(); ++name) {
        const std::string candidate = random_name_part(16) + kSuffix;
        if (status_at(state.runs(), candidate).missing()) registration.entry = candidate;
      }
      if (registration.entry.empty()) return EEXIST;
    }
    error = write_own_file(state.runs(), registration.entry, format_registration(registration), flush);
  }
  return error;
}

int flush_registration(const StateDirectory& state, const RunRegistration& registration) {
  if (state.runs() < 0 || registration.entry.empty()) return ENOENT;
  UniqueFd file;
  if (const int error = open_at(state.runs(), registration.entry, O_RDONLY | O_NONBLOCK, 0, file)) return error;
  if (const int error = flush_file(file.get())) return error;
  if (const int error = flush_directory(state.runs())) return error;
  // The "runs" folder itself is made with a run's first registration: its
  // name must be on disk as well, or a power cut could take the folder and
  // the registration in it.
  return state.folder() >= 0 ? flush_directory(state.folder()) : 0;
}

void remove_registration(const StateDirectory& state, const std::string& entry) {
  if (state.runs() < 0 || entry.empty()) return;
  remove_file_at(state.runs(), entry);
  state.removeRunsIfEmpty();
}

void remove_made_levels(const std::vector<MadeLevel>& levels, bool sameDevice) {
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const size_t slash = level->path.rfind('/');
    if (slash == std::string::npos || slash + 1 == level->path.size()) continue;
    const std::string name = level->path.substr(slash + 1);
    UniqueFd parent;
    if (open_directory(slash == 0 ? std::string("/") : level->path.substr(0, slash), parent) != 0) continue;
    const FileStatus status = status_at(parent.get(), name);
    if (status.type != FileType::kDirectory) continue;
    if (level->haveIdentity &&
        (status.inode != level->inode || (sameDevice && status.device != level->device))) {
      continue;
    }
    // rmdir itself refuses a level that holds anything.
    remove_directory_at(parent.get(), name);
  }
}

std::vector<RunRegistration> read_registrations(const StateDirectory& state, bool tidy) {
  std::vector<RunRegistration> out;
  if (state.runs() < 0) return out;
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(state.runs(), entries)) return out;
  bool removed = false;
  for (const DirectoryEntry& entry : entries) {
    const std::string& name = entry.name;
    // An entry that its writer did not finish (killed while writing it):
    // never renamed into place, never read.
    if (name.size() > 1 && name[0] == '.' && name.find(std::string(kSuffix) + ".w5mv") != std::string::npos) {
      if (tidy && status_at(state.runs(), name).type == FileType::kRegular && remove_file_at(state.runs(), name) == 0) {
        removed = true;
      }
      continue;
    }
    if (!ends_with(name, kSuffix)) continue;
    std::string text;
    if (read_own_file(state.runs(), name, kEntryLimit, text) != 0) continue;
    RunRegistration registration;
    registration.entry = name;
    if (parse_registration(text, registration)) out.push_back(std::move(registration));
  }
  // A folder left empty (a run killed between making it and its file, or
  // the leftovers just removed) goes as well.
  if (tidy && (removed || entries.empty())) state.removeRunsIfEmpty();
  return out;
}

std::string format_copy_registration(const CopyRegistration& copy) {
  std::string out = std::string(kCopyVersion) + "\npath " + hex_word(copy.path) + "\nidentity " +
                    std::to_string(static_cast<unsigned long long>(copy.identity.device)) + " " +
                    std::to_string(static_cast<unsigned long long>(copy.identity.inode)) + "\n";
  if (copy.identity.haveGeneration) out += "generation " + std::to_string(copy.identity.generation) + "\n";
  return out;
}

bool parse_copy_registration(const std::string& text, CopyRegistration& copy) {
  copy = CopyRegistration();
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kCopyVersion) return false;
  bool haveIdentity = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    if (kind == "path") {
      if (!(words >> word) || !unhex_word(word, copy.path)) return false;
    } else if (kind == "identity") {
      unsigned long long device = 0, inode = 0;
      if (!(words >> device >> inode)) return false;
      copy.identity.device = static_cast<dev_t>(device);
      copy.identity.inode = static_cast<ino_t>(inode);
      haveIdentity = true;
    } else if (kind == "generation") {
      unsigned long generation = 0;
      if (!(words >> generation) || generation > UINT32_MAX) return false;
      copy.identity.haveGeneration = true;
      copy.identity.generation = static_cast<uint32_t>(generation);
    }
  }
  // The text is written whole, by one write: anything less is not one.
  return haveIdentity && !copy.path.empty() && copy.path[0] == '/' && text.back() == '\n';
}

int write_copy_registration(StateDirectory& state, const CopyRegistration& copy, std::string& entry,
                            UniqueFd& held) {
  remove_copy_registration(state, entry, held);
  const std::string text = format_copy_registration(copy);
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The "runs" folder comes and goes with the registrations in it (see
    // write_registration): made when missing, and made again when another
    // run removed it meanwhile.
    if (state.runs() < 0 || attempt > 0) {
      if (const int made = state.makeRuns()) return made;
    }
    const std::string name = random_name_part(16) + kCopySuffix;
    UniqueFd file;
    int error = open_at(state.runs(), name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0600, file);
    if (error == EEXIST || error == ENOENT) continue;
    if (error != 0) return error;
    // Locked before it says anything: a sweep that met it empty in between
    // took it away, and another name is tried.
    error = lock_file_now(file.get());
    if (error == EWOULDBLOCK || !same_identity(status_at(state.runs(), name), status_at(file.get(), std::string()))) {
      continue;
    }
    // On disk before the copy can have its name: a power cut must not keep
    // a copy that no registration names.
    if (error == 0) error = write_bytes(file.get(), text.data(), text.size());
    if (error == 0) error = flush_file(file.get());
    if (error == 0) error = flush_directory(state.runs());
    if (error != 0) {
      remove_file_at(state.runs(), name);
      return error;
    }
    entry = name;
    held = std::move(file);
    return 0;
  }
  return EEXIST;
}

void remove_copy_registration(const StateDirectory& state, std::string& entry, UniqueFd& held) {
  if (state.runs() >= 0 && !entry.empty() && held.valid() &&
      same_identity(status_at(state.runs(), entry), status_at(held.get(), std::string()))) {
    remove_file_at(state.runs(), entry);
    state.removeRunsIfEmpty();
  }
  entry.clear();
  held.reset();
}

size_t remove_dead_copies(const StateDirectory& state) {
  size_t removed = 0;
  std::vector<DirectoryEntry> entries;
  if (state.runs() < 0 || !list_directory_at(state.runs(), entries)) return removed;
  for (const DirectoryEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name.empty() || name[0] == '.' || !ends_with(name, kCopySuffix)) continue;
    UniqueFd file;
    if (open_at(state.runs(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, file) != 0) continue;
    // Locked: its run is alive (or is making it right now).
    if (lock_file_now(file.get()) != 0) continue;
    if (!same_identity(status_at(state.runs(), name), status_at(file.get(), std::string()))) continue;
    std::string text;
    if (read_own_descriptor(file.get(), kEntryLimit, text) != 0) continue;
    CopyRegistration copy;
    if (!parse_copy_registration(text, copy)) {
      // Empty: its maker died before it wrote it, so before any copy had the
      // name it would have held. Anything else is not one of ours to judge.
      if (text.empty()) remove_file_at(state.runs(), name);
      continue;
    }
    const int error = remove_stale_temp_file(copy.path, copy.identity);
    if (error == 0) ++removed;
    if (error == 0 || error == ENOENT || error == EEXIST) remove_file_at(state.runs(), name);
  }
  state.removeRunsIfEmpty();
  return removed;
}

namespace {

std::vector<std::pair<unsigned long long, unsigned long long>> read_told(const StateDirectory& state) {
  std::vector<std::pair<unsigned long long, unsigned long long>> told;
  std::string text;
  if (state.folder() < 0 || read_own_file(state.folder(), kToldName, kEntryLimit, text) != 0) return told;
  std::istringstream lines(text);
  unsigned long long device = 0, inode = 0;
  while (lines >> device >> inode) told.emplace_back(device, inode);
  return told;
}

}  // namespace

bool journal_told(const StateDirectory& state, dev_t device, ino_t inode) {
  for (const auto& one : read_told(state)) {
    if (one.first == device && one.second == inode) return true;
  }
  return false;
}

void note_journal_told(const StateDirectory& state, dev_t device, ino_t inode) {
  if (state.folder() < 0 || journal_told(state, device, inode)) return;
  std::vector<std::pair<unsigned long long, unsigned long long>> told = read_told(state);
  told.emplace_back(device, inode);
  if (told.size() > kToldLimit) told.erase(told.begin(), told.begin() + static_cast<long>(told.size() - kToldLimit));
  std::string text;
  for (const auto& one : told) text += std::to_string(one.first) + " " + std::to_string(one.second) + "\n";
  write_own_file(state.folder(), kToldName, text, false);
}
