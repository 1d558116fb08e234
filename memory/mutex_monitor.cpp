#include "memory/mutex_monitor.h"

#include <cstdlib>

#include <uthash.h>

namespace vesk {

bool DebugMutexMonitor::s_use = false;
pthread_key_t DebugMutexMonitor::s_slot;

namespace {

// One monitor in a thread's reader set: the monitor's address as key.
struct ReaderEntry {
  const void* key;
  UT_hash_handle hh;
};
static_assert(sizeof(ReaderEntry) == 64, "a reader entry is the key and the hash handle, 64 bytes");

thread_local DebugMutexMonitor::Error t_lastError = DebugMutexMonitor::kErrorThreadReader;

// Made before main: whether monitors are used and the key of the per-thread
// reader sets. Without a key no reader set can be kept, so monitors are then
// not offered at all.
struct MonitorSetup {
  bool haveKey = false;
  MonitorSetup() {
    haveKey = pthread_key_create(&DebugMutexMonitor::s_slot, nullptr) == 0;
    DebugMutexMonitor::s_use = haveKey && DebugMutexMonitor::useMonitors();
  }
  ~MonitorSetup() {
    DebugMutexMonitor::s_use = false;
    if (haveKey) pthread_key_delete(DebugMutexMonitor::s_slot);
  }
};

MonitorSetup g_monitorSetup;

ReaderEntry* thread_readers() {
  return static_cast<ReaderEntry*>(pthread_getspecific(DebugMutexMonitor::s_slot));
}

ReaderEntry* find_reader(ReaderEntry* head, const void* monitor) {
  ReaderEntry* found = nullptr;
  HASH_FIND(hh, head, &monitor, sizeof(monitor), found);
  return found;
}

}  // namespace

bool DebugMutexMonitor::useMonitors() { return std::getenv("w5_use_mutex_monitor") != nullptr; }

void DebugMutexMonitor::raiseError(Error error) {
  t_lastError = error;
  throw DebugMonitorException();
}

DebugMutexMonitor::Error DebugMutexMonitor::lastError() { return t_lastError; }

pthread_t DebugMutexMonitor::writer() {
  // Read by a compare-and-swap that changes nothing: 0 stays 0, and any other
  // value comes back in `seen`.
  pthread_t seen = 0;
  writer_.compare_exchange_strong(seen, 0);
  return seen;
}

bool DebugMutexMonitor::hasThreadReader() const { return find_reader(thread_readers(), this) != nullptr; }

void DebugMutexMonitor::setThreadReader() {
  ReaderEntry* head = thread_readers();
  if (find_reader(head, this) != nullptr) raiseError(kErrorThreadReader);
  ReaderEntry* entry = new ReaderEntry();
  entry->key = this;
  // uthash allocates its table with malloc and ends the process with
  // exit(-1) when that fails.
  HASH_ADD(hh, head, key, sizeof(entry->key), entry);
  pthread_setspecific(s_slot, head);
}

void DebugMutexMonitor::clearThreadReader() {
  ReaderEntry* head = thread_readers();
  ReaderEntry* entry = find_reader(head, this);
  if (entry == nullptr) return;
  // Deleting the last entry frees the table and leaves head null.
  HASH_DEL(head, entry);
  delete entry;
  pthread_setspecific(s_slot, head);
}

DebugMutexMonitor::~DebugMutexMonitor() noexcept(false) {
  if (readers_.load() != 0) raiseError(kErrorReadersWithWriter);
  if (writer() != 0) raiseError(kErrorUnexpectedWriter);
}

void DebugMutexMonitor::lock(void* lock, MutexFunction acquire) {
  const pthread_t self = pthread_self();
  if (writer() == self) raiseError(kErrorAlreadyWriter);
  if (hasThreadReader()) raiseError(kErrorThreadReader);
  acquire(lock);
  if (readers_.load() != 0) raiseError(kErrorReadersWithWriter);
  pthread_t expected = 0;
  if (!writer_.compare_exchange_strong(expected, self)) raiseError(kErrorUnexpectedWriter);
}

void DebugMutexMonitor::unlock(void* lock, MutexFunction release) {
  const pthread_t self = pthread_self();
  if (hasThreadReader()) raiseError(kErrorThreadReader);
  if (readers_.load() != 0) raiseError(kErrorReadersWithWriter);
  pthread_t expected = self;
  if (!writer_.compare_exchange_strong(expected, 0)) raiseError(kErrorNotWriter);
  release(lock);
}

void DebugMutexMonitor::lockShared(void* lock, MutexFunction acquire) {
  if (writer() == pthread_self()) raiseError(kErrorAlreadyWriter);
  if (hasThreadReader()) raiseError(kErrorThreadReader);
  acquire(lock);
  if (writer() != 0) raiseError(kErrorUnexpectedWriter);
  readers_.fetch_add(1);
  setThreadReader();
}

void DebugMutexMonitor::unlockShared(void* lock, MutexFunction release) {
  if (writer() != 0) raiseError(kErrorUnexpectedWriter);
  if (!hasThreadReader()) raiseError(kErrorThreadReader);
  readers_.fetch_sub(1);
  clearThreadReader();
  release(lock);
}

IMutexMonitor* create_mutex_monitor(void*, unsigned int) {
  return DebugMutexMonitor::s_use ? new DebugMutexMonitor() : nullptr;
}

void delete_mutex_monitor(IMutexMonitor* monitor) { delete monitor; }

bool use_mutex_monitor() { return DebugMutexMonitor::s_use; }

}  // namespace vesk
