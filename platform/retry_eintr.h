#pragma once
// The one retry loop for interrupted system calls, for every layer.

#include <cerrno>

// Calls `call` again for as long as it fails (returns -1) with EINTR, and
// returns its first other result. Handlers are installed with SA_RESTART, but
// a call may still be interrupted (a handler from elsewhere, a stop signal, an
// injected fault). Not for calls that may block for good: a signal must be
// able to end those.
template <class Call>
auto retry_eintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

