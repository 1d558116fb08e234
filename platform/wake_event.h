// A wake-up call between threads that a poll loop can watch: one thread
// signals, another sleeps in wait() (or watches fd() in its own main loop,
// GLib's for the window) until the signal or a time-out, whichever comes
// first. Signals are not counted: several before a wait wake it once.
//
// signal() is async-signal-safe and may be called from any thread; wait()
// and clear() by the one thread that follows the event.
#pragma once

class WakeEvent {
 public:
  // Falls back to a plain sleep in wait() when no descriptor can be had:
  // waking then comes with the time-out, never later.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void signal();
  // Sleeps until signalled or `timeoutMs` has passed (a negative value waits
  // without limit). True when signalled; the signal is consumed.
  bool wait(int timeoutMs);
  // Consumes a pending signal, if any; does not block.
  void clear();
  // The readable descriptor, or -1. Owned by the event.
  int fd() const { return fd_; }

 private:
  int fd_;
};
