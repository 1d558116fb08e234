#include "install/run_lock.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_api.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

struct TemplatesLock::Holding {
  UniqueFd fd;
  std::pair<dev_t, ino_t> identity;
  ~Holding();
};

namespace {

std::mutex g_tableMutex;
// The locks this process holds, by the directory's identity. Weak: the last
// sharer's release closes the descriptor.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemplatesLock::Holding>>& held_table() {
  static auto* table = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemplatesLock::Holding>>;
  return *table;
}

}  // namespace

TemplatesLock::Holding::~Holding() {
  std::lock_guard<std::mutex> guard(g_tableMutex);
  auto& table = held_table();
  const auto found = table.find(identity);
  if (found != table.end() && found->second.expired()) table.erase(found);
}

DWORD TemplatesLock::acquire(const WString& path, int waitMilliseconds, const std::function<bool()>& stop,
                             bool shareWithinProcess) {
  release();
  std::string narrow = narrow_lib(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  if (narrow.empty()) return kErrorFileNotFound;
  const FileStatus status = followed_file_status(narrow);
  if (status.type != FileType::kDirectory) return kErrorFileNotFound;
  const std::pair<dev_t, ino_t> identity(status.device, status.inode);

  int waited = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_tableMutex);
      auto& table = held_table();
      const auto found = table.find(identity);
      std::shared_ptr<Holding> existing = found != table.end() ? found->second.lock() : nullptr;
      if (existing && shareWithinProcess) {
        holding_ = std::move(existing);
        return 0;
      }
      if (!existing) {
        UniqueFd fd;
        const int error = try_lock_directory(narrow, fd);
        if (error == 0) {
          auto holding = std::make_shared<Holding>();
          holding->fd = std::move(fd);
          holding->identity = identity;
          table[identity] = holding;
          holding_ = std::move(holding);
          return 0;
        }
        if (error != EWOULDBLOCK) return error == ENOENT || error == ENOTDIR ? kErrorFileNotFound : kErrorInvalidParameter;
      }
    }
    if (waited >= waitMilliseconds || (stop && stop())) return kErrorBusy;
    Sleep(kPollMilliseconds);
    waited += kPollMilliseconds;
  }
}

void TemplatesLock::release() { holding_.reset(); }
