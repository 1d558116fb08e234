#include "platform/signals.h"

#include <atomic>
#include <cstring>

#include "platform/sys_calls.h"

namespace {

// A signal handler may only touch lock-free atomics (or volatile
// sig_atomic_t); anything else could deadlock or tear.
std::atomic<int> g_caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void noteTermination(int signalNumber) {
  int none = 0;
  // The first request counts; later ones change nothing.
  g_caughtSignal.compare_exchange_strong(none, signalNumber);
}

}  // namespace

TerminationSignals::TerminationSignals() {
  static_assert(sizeof(kSignals) / sizeof(kSignals[0]) == kCount, "one saved slot per signal");
  g_caughtSignal.store(0);
  for (int i = 0; i < kCount; ++i) {
    replaced_[i] = false;
    std::memset(&previous_[i], 0, sizeof previous_[i]);
    if (g_sys.sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN && !(previous_[i].sa_flags & SA_SIGINFO)) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : noteTermination;
    // The others wait while the handler runs; it is short.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    replaced_[i] = g_sys.sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

TerminationSignals::~TerminationSignals() {
  for (int i = 0; i < kCount; ++i) {
    if (replaced_[i]) g_sys.sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

int TerminationSignals::caught() const { return g_caughtSignal.load(); }
