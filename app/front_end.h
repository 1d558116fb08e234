// What a front end of the installer is: one small table of operations that
// show the run and ask the person in front of it. The install session
// (install_session.h) owns the run and decides everything; a front end only
// shows pages, progress and messages, and reports what the person did.
//
// Front ends are tried in order of preference (front_end_loader.h): the
// window, from a module loaded at run time so that the program itself needs
// no graphical library, then the console, which is always there.
//
// All operations are called on the main thread, one at a time, between open
// and close. Strings passed in are borrowed for the call.
#pragma once

#include <functional>
#include <string>

#include "app/installer_logic.h"
#include "platform/wake_event.h"
#include "platform/wide_string.h"

// Message-box flags: bits 24..31 choose the kind (1 error, 2 question,
// 3 information, else plain without icon), bits 0..7 the buttons (2 Yes and
// No, else OK). Information is for what went amiss beside a run that did
// what it was asked (a document that would not open after an installation):
// no error, but worth a word.
constexpr unsigned kMbKindShift = 24;
constexpr unsigned kMbError = 1u << kMbKindShift;
constexpr unsigned kMbQuestion = 2u << kMbKindShift;
constexpr unsigned kMbInformation = 3u << kMbKindShift;
constexpr unsigned kMbOk = 1;
constexpr unsigned kMbYesNo = 2;

// Message-box answers.
constexpr unsigned kMbResultNone = 0;  // closed, cancelled or deleted
constexpr unsigned kMbResultYes = 1;
constexpr unsigned kMbResultNo = 2;
constexpr unsigned kMbResultOk = 3;

// What the person did, as wait() reports it.
enum FrontEndEvent : int {
  kEventNone = 0,    // nothing: the time ran out or the wake event came
  kEventNext = 1,    // Next, or Finish on a last page
  kEventBack = 2,
  kEventCancel = 3,  // the Cancel button or Escape
  kEventClose = 4,   // the window was closed
};

// One page of the run as the session wants it shown.
struct PageView {
  int state = kStateNone;  // a WizardState
  // Welcome: the welcome text; installing: the copy's start text; success and
  // error: the final text. The path page shows `targetDir` instead.
  WString text;
  WString targetDir;
  ButtonStates buttons{};
};

// What a front end is opened with.
struct FrontEndStart {
  int* argc = nullptr;  // the program's arguments; a window system may take
  char*** argv = nullptr;  // its own options out of them
  WString title;        // the window title, and the title of message boxes
  bool silent = false;
  // True once the run must end (a termination signal came). A front end that
  // runs a loop of its own (a modal box) polls it and ends that loop. Never
  // null after open.
  std::function<bool()> interrupted;
};

// The operations. `self` is what open returned.
struct FrontEndOps {
  const char* name;  // "gtk", "console"
  // Whether the front end can ask the person anything: only such a front end
  // runs the wizard; without -S the program refuses to start without one.
  bool interactive;
  // Makes the front end ready. Null when it cannot run here; `why` then says
  // so in one line (already translated).
  void* (*open)(const FrontEndStart& start, WString& why);
  // Ends it and releases everything that open made.
  void (*close)(void* self);
  void (*showPage)(void* self, const PageView& page);
  // The file being copied and how far the run is (0..100); a negative
  // percent: no measure, the bar moves a step and shows the page's text.
  void (*showProgress)(void* self, int percent, const WString& text);
  // Shows `text` (literally) with kMb* `flags` and returns the kMbResult*
  // answer; a front end that cannot ask returns kMbResultNone.
  unsigned (*message)(void* self, const WString& text, unsigned flags);
  // Asks the question `text` (shown literally) with two buttons of the
  // caller's: `yes` answers kMbResultYes, `no` kMbResultNo; each label marks
  // its access key with "_". kMbResultNone when the box is closed unanswered
  // (Escape, the window's close, a termination signal), and from a front
  // end that cannot ask.
  unsigned (*ask)(void* self, const WString& text, const WString& yes, const WString& no);
  // Waits until the person does something, `wake` is signalled (consumed
  // then) or `timeoutMs` has passed; returns what the person did.
  FrontEndEvent (*wait)(void* self, WakeEvent& wake, int timeoutMs);
  // The path page's text as typed; empty when there is none.
  WString (*targetPath)(void* self);
  // Whether the success page asks to open the description.
  bool (*descriptionWanted)(void* self);
};

// The graphical front end's module exports this function; the loader checks
// the version so that a module from another build is refused, not misused.
constexpr int kFrontEndAbiVersion = 2;
using FrontEndEntry = const FrontEndOps* (*)(int abiVersion);
#define QRW5_FRONT_END_ENTRY "qrw5_front_end"
