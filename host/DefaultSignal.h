// The last step of a signal handler that has done its work: the signal again
// with its default action, so the process dies as it would have without the
// handler and its parent sees the same signal. Async-signal-safe.
#pragma once

#if !defined(_WIN32)
#include <csignal>

namespace oruhost {

inline void dieOfSignal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace oruhost
#endif
