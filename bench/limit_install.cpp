// The floor for process_bench.py: the least a program can do to install a
// kit with the installer's guarantees, and nothing else (no journal, no
// backups, no record, no checks beyond what the kernel does):
//
//   limit_install KIT TARGET            per file: a temporary name made with
//                                       O_EXCL, write, futimens, renameat2
//                                       with RENAME_NOREPLACE; a file already
//                                       there is first linked into a backup
//                                       folder (hidden, in TARGET) and the
//                                       new one renamed over it, so that the
//                                       old one stays until the end; one
//                                       syncfs, then the backups go
//   limit_install --staging KIT TARGET  a fresh install: every file made with
//                                       a plain exclusive create under a
//                                       hidden staging directory beside
//                                       TARGET; syncfs (the tree is on disk
//                                       before it has its name), the rename
//                                       into place (RENAME_NOREPLACE) and a
//                                       flush of the parent
//
// Either way the kit is inflated on a second thread into a bounded queue of
// chunks while the first writes the files, and every 1,024 files a third
// starts their writeback (a syncfs of its own) while the writing goes on,
// so that the flush at the end finds less left to do. The kit must list its entries in
// data order (what kitpack makes). Exit status 0, or 1 with a line on
// standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "limit_install: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int rename_noreplace(int fromDir, const char* from, int toDir, const char* to) {
  return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
}

// The inflated kit, produced by a thread of its own into at most kSlots
// chunks.
class Stream {
 public:
  static constexpr size_t kChunk = 131072;
  static constexpr size_t kSlots = 8;
  // A producer that found every slot full is woken when this many are
  // free (a wake per chunk costs the writer its core as often).
  static constexpr size_t kRefill = kSlots / 2;

  explicit Stream(int fd) : fd_(fd), thread_([this] { produce(); }) {}
  ~Stream() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Exactly `size` bytes into `out` (nullptr: dropped).
  void read(uint8_t* out, size_t size) {
    while (size != 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !chunks_.empty() || ended_; });
      if (chunks_.empty()) {
        errno = EIO;
        die("the kit ends early or is damaged");
      }
      std::vector<uint8_t>& front = chunks_.front();
      const size_t n = std::min(size, front.size() - offset_);
      if (out != nullptr) std::memcpy(out, front.data() + offset_, n);
      if (out != nullptr) out += n;
      size -= n;
      offset_ += n;
      if (offset_ == front.size()) {
        chunks_.pop_front();
        offset_ = 0;
        if (producerWaiting_ && kSlots - chunks_.size() >= kRefill) {
          lock.unlock();
          changed_.notify_all();
        }
      }
    }
  }

  // A record already read, taken field by field like the stream.
  class Bytes {
   public:
    explicit Bytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void read(uint8_t* out, size_t size) {
      if (size > bytes_.size() - at_) {
        errno = EINVAL;
        die("damaged entry record");
      }
      std::memcpy(out, bytes_.data() + at_, size);
      at_ += size;
    }

   private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
  };

 private:
  void produce() {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return finish(false);
    std::vector<uint8_t> in(kChunk);
    bool eof = false;
    for (;;) {
      std::vector<uint8_t> out(kChunk);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int result = Z_OK;
      while (z.avail_out != 0 && result != Z_STREAM_END) {
        if (z.avail_in == 0 && !eof) {
          const ssize_t got = ::read(fd_, in.data(), in.size());
          if (got < 0) return finish(false);
          eof = got == 0;
          z.next_in = in.data();
          z.avail_in = static_cast<uInt>(got);
        }
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
          if (!(result == Z_BUF_ERROR && !eof)) {
            inflateEnd(&z);
            return finish(false);
          }
        }
      }
      out.resize(out.size() - z.avail_out);
      std::unique_lock<std::mutex> lock(mutex_);
      if (chunks_.size() == kSlots) {
        producerWaiting_ = true;
        changed_.wait(lock, [this] { return kSlots - chunks_.size() >= kRefill || stop_; });
        producerWaiting_ = false;
      }
      if (stop_) break;
      if (!out.empty()) chunks_.push_back(std::move(out));
      lock.unlock();
      changed_.notify_all();
      if (result == Z_STREAM_END) break;
    }
    inflateEnd(&z);
    finish(true);
  }

  void finish(bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> chunks_;
  size_t offset_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  bool producerWaiting_ = false;
  std::thread thread_;
};

template <class Source>
uint32_t u32(Source& s) {
  uint8_t b[4];
  s.read(b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A kit string (UTF-16LE) as UTF-8, "\" made "/".
template <class Source>
std::string text(Source& s) {
  const uint32_t n = u32(s);
  std::vector<uint8_t> raw(static_cast<size_t>(n) * 2);
  s.read(raw.data(), raw.size());
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = raw[2 * i] | (raw[2 * i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint32_t low = raw[2 * i + 2] | (raw[2 * i + 3] << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (c == '\\') c = '/';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Entry {
  std::string name;
  int64_t seconds;
  uint32_t offset;
  uint32_t size;
};

// Directory descriptors below the root, made on first use.
class Folders {
 public:
  explicit Folders(int root) { open_[""] = root; }
  ~Folders() {
    for (auto& item : open_) {
      if (!item.first.empty()) close(item.second);
    }
  }
  int get(const std::string& relative) {
    auto found = open_.find(relative);
    if (found != open_.end()) return found->second;
    const size_t slash = relative.rfind('/');
    const int parent = get(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (mkdirat(parent, leaf.c_str(), 0777) != 0 && errno != EEXIST) die("mkdir " + relative);
    const int fd = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) die("open " + relative);
    open_[relative] = fd;
    return fd;
  }

 private:
  std::map<std::string, int> open_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool staging = argc == 4 && std::strcmp(argv[1], "--staging") == 0;
  if (argc != 3 && !staging) {
    std::fprintf(stderr, "usage: limit_install [--staging] KIT TARGET\n");
    return 2;
  }
  const char* kitPath = argv[staging ? 2 : 1];
  std::string target = argv[staging ? 3 : 2];
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const int kit = open(kitPath, O_RDONLY | O_CLOEXEC);
  if (kit < 0) die(kitPath);

  const size_t slash = target.rfind('/');
  const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) die(parentPath);
  const std::string stagingName = "." + leaf + ".staging";
  const std::string rootName = staging ? stagingName : leaf;
  if (mkdirat(parent, rootName.c_str(), 0777) != 0 && !(errno == EEXIST && !staging)) die("mkdir " + rootName);
  const int root = openat(parent, rootName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (root < 0) die(rootName);

  Stream stream(kit);
  std::vector<Entry> entries;
  {
    const uint32_t kind = u32(stream);
    if (kind == 0) {
      text(stream);
      text(stream);
      text(stream);
    } else {
      const uint32_t count = u32(stream);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = u32(stream);
        if (size < 4) die("damaged kit");
        stream.read(nullptr, size - 4);
      }
    }
    const uint32_t count = u32(stream);
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t size = u32(stream);
      // The record whole: a kit may put bytes after its last field.
      if (size < 4 + 4 + 16) die("damaged kit");
      std::vector<uint8_t> body(size - 4);
      stream.read(body.data(), body.size());
      Stream::Bytes bytes(body);
      Entry entry;
      entry.name = text(bytes);
      const uint64_t low = u32(bytes);
      const uint64_t high = u32(bytes);
      entry.seconds = static_cast<int64_t>(((high << 32) | low) / 10000000) - 11644473600LL;
      entry.offset = u32(bytes);
      entry.size = u32(bytes);
      entries.push_back(std::move(entry));
    }
  }

  // The early writeback: asked every kEarlyFiles files, one at a time.
  constexpr unsigned kEarlyFiles = 1024;
  std::mutex earlyMutex;
  std::condition_variable earlyWake;
  bool earlyAsked = false;
  bool earlyEnding = false;
  const int earlyFd = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (earlyFd < 0) die("open " + rootName);
  std::thread early([&] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(earlyMutex);
        earlyWake.wait(lock, [&] { return earlyAsked || earlyEnding; });
        if (earlyEnding) return;
        earlyAsked = false;
      }
      syncfs(earlyFd);
    }
  });
  unsigned sinceEarly = 0;

  Folders folders(root);
  // The old files a run replaces, kept until the new tree is on disk.
  int backups = -1;
  std::vector<std::string> backedUp;
  std::vector<uint8_t> buffer(Stream::kChunk);
  uint64_t position = 0;
  unsigned serial = 0;
  for (const Entry& entry : entries) {
    if (entry.offset < position) {
      errno = EINVAL;
      die("entries out of data order: " + entry.name);
    }
    stream.read(nullptr, entry.offset - position);
    const size_t cut = entry.name.rfind('/');
    const int dir = folders.get(cut == std::string::npos ? std::string() : entry.name.substr(0, cut));
    const std::string name = cut == std::string::npos ? entry.name : entry.name.substr(cut + 1);
    const std::string temporary = staging ? name : "." + name + "." + std::to_string(serial++) + ".part";
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) die("create " + entry.name);
    uint32_t left = entry.size;
    while (left != 0) {
      const size_t n = std::min<size_t>(left, buffer.size());
      stream.read(buffer.data(), n);
      size_t written = 0;
      while (written < n) {
        const ssize_t w = write(fd, buffer.data() + written, n - written);
        if (w < 0) die("write " + entry.name);
        written += static_cast<size_t>(w);
      }
      left -= static_cast<uint32_t>(n);
    }
    const struct timespec times[2] = {{entry.seconds, 0}, {entry.seconds, 0}};
    if (futimens(fd, times) != 0) die("futimens " + entry.name);
    if (close(fd) != 0) die("close " + entry.name);
    // A re-install over an older tree replaces, keeping the old file (a
    // link in the backup folder) until the end: what a run that can put
    // everything back needs at the least.
    if (!staging) {
      if (backups < 0) {
        if (mkdirat(root, ".limit-backup", 0700) != 0 && errno != EEXIST) die("mkdir backup");
        backups = openat(root, ".limit-backup", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (backups < 0) die("open backup");
      }
      const std::string backup = "b" + std::to_string(backedUp.size());
      if (linkat(dir, name.c_str(), backups, backup.c_str(), 0) == 0) {
        backedUp.push_back(backup);
        if (renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) die("rename " + entry.name);
      } else if (errno != ENOENT || rename_noreplace(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        die("rename " + entry.name);
      }
    }
    position = static_cast<uint64_t>(entry.offset) + entry.size;
    if (++sinceEarly == kEarlyFiles) {
      sinceEarly = 0;
      std::lock_guard<std::mutex> lock(earlyMutex);
      earlyAsked = true;
      earlyWake.notify_one();
    }
  }
  {
    std::lock_guard<std::mutex> lock(earlyMutex);
    earlyEnding = true;
    earlyWake.notify_one();
  }
  early.join();
  close(earlyFd);
  if (syncfs(parent) != 0) die("syncfs");
  if (staging) {
    if (rename_noreplace(parent, stagingName.c_str(), parent, leaf.c_str()) != 0) die("rename " + target);
    if (fsync(parent) != 0) die("fsync " + parentPath);
  }
  if (backups >= 0) {
    for (const std::string& backup : backedUp) unlinkat(backups, backup.c_str(), 0);
    unlinkat(root, ".limit-backup", AT_REMOVEDIR);
  }
  return 0;
}
