// Termination requests turned into a flag that a loop polls, so that an
// installation under way can be cancelled and rolled back instead of the
// process ending half-way through writing the templates directory.
//
// While a TerminationSignals object lives, SIGINT, SIGTERM and SIGHUP no
// longer end the process: the first of them is noted, and caught() reports
// it. SIGPIPE is ignored meanwhile, so that a reader of the error stream that
// went away cannot end the process either. A signal that was already ignored
// when the object was made stays ignored: a program started under nohup or as
// a background job of a shell keeps what its starter chose. The destructor
// puts back every disposition it found.
//
// The handler only stores the signal number into a lock-free atomic, which is
// async-signal-safe; the handlers are installed with SA_RESTART, so a system
// call of the install worker is resumed rather than failed by a signal.
//
// Threads: construct and destroy on the main thread, one object at a time
// (the flag is process-wide); caught() may be called from any thread.
#pragma once

#include <signal.h>

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The signal number caught first since construction, or 0.
  int caught() const;

 private:
  static constexpr int kCount = 4;  // SIGINT, SIGTERM, SIGHUP, SIGPIPE
  struct sigaction previous_[kCount];
  bool replaced_[kCount];
};
