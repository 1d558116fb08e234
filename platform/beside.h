// One piece of work on a thread of its own, beside the caller's.
//
//   Beside work([&] { ... });   // starts it (or, where no thread can be
//                               // started, runs it at once on this thread)
//   ...                         // the caller goes on meanwhile
//   work.join();                // waits; what the work threw is thrown here
//
// The destructor waits too, without throwing, so that an exception that
// unwinds the caller never leaves the work running on what it refers to.
// The work must not outlive what it captures: join() or the destructor is
// the end of it.
//
// Threads: join() from the thread that made it.
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

class Beside {
 public:
  explicit Beside(std::function<void()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  void join() {
    if (thread_.joinable()) thread_.join();
    if (thrown_) {
      std::exception_ptr thrown = thrown_;
      thrown_ = nullptr;
      std::rethrow_exception(thrown);
    }
  }

 private:
  void run() {
    try {
      work_();
    } catch (...) {
      // Nothing may leave the thread: it goes to whoever joins.
      thrown_ = std::current_exception();
    }
  }

  std::function<void()> work_;
  std::exception_ptr thrown_;
  std::thread thread_;
};
