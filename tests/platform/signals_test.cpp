// The termination flag: a caught signal does not end the process, the first
// one counts, what was ignored stays ignored, and every disposition found is
// put back.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

namespace {

volatile sig_atomic_t g_ownHandlerCalls = 0;
extern "C" void ownHandler(int) { g_ownHandlerCalls = g_ownHandlerCalls + 1; }

struct sigaction dispositionOf(int signalNumber) {
  struct sigaction current;
  std::memset(&current, 0, sizeof current);
  sigaction(signalNumber, nullptr, &current);
  return current;
}

void setDisposition(int signalNumber, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

// Puts back what the test program had, whatever a test changed.
class TerminationSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) saved_[i] = dispositionOf(kSignals[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  static constexpr int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

 private:
  struct sigaction saved_[4];
};

TEST_F(TerminationSignalsTest, CaughtInsteadOfEndingTheProcessFirstOneCounts) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) setDisposition(s, SIG_DFL);
  {
    TerminationSignals signals;
    EXPECT_EQ(signals.caught(), 0);
    raise(SIGTERM);
    EXPECT_EQ(signals.caught(), SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
    // A closed error stream must not end the process either.
    raise(SIGPIPE);
    EXPECT_EQ(signals.caught(), SIGTERM);
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(dispositionOf(s).sa_handler, SIG_DFL) << s;
  // A new object starts with nothing caught.
  TerminationSignals again;
  EXPECT_EQ(again.caught(), 0);
  raise(SIGHUP);
  EXPECT_EQ(again.caught(), SIGHUP);
}

TEST_F(TerminationSignalsTest, IgnoredStaysIgnoredAndOwnHandlersComeBack) {
  setDisposition(SIGHUP, SIG_IGN);  // as under nohup
  setDisposition(SIGTERM, ownHandler);
  setDisposition(SIGPIPE, ownHandler);
  g_ownHandlerCalls = 0;
  {
    TerminationSignals signals;
    EXPECT_EQ(dispositionOf(SIGHUP).sa_handler, SIG_IGN);
    EXPECT_EQ(dispositionOf(SIGPIPE).sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(signals.caught(), 0);
    raise(SIGTERM);
    EXPECT_EQ(signals.caught(), SIGTERM);
    EXPECT_EQ(g_ownHandlerCalls, 0);
  }
  EXPECT_EQ(dispositionOf(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(dispositionOf(SIGTERM).sa_handler, ownHandler);
  EXPECT_EQ(dispositionOf(SIGPIPE).sa_handler, ownHandler);
  raise(SIGTERM);
  EXPECT_EQ(g_ownHandlerCalls, 1);
}

}  // namespace
