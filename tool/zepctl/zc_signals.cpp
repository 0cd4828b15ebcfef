#include "zc_signals.h"

#include <pthread.h>

#include <cerrno>

namespace zepctl {

SignalWait::SignalWait()
{
    sigemptyset(&set_);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

SignalWait::~SignalWait()
{
    // Drop what was taken but not waited for, so that restoring the mask
    // does not deliver a stale SIGCHLD or a forwarded signal.
    const timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int SignalWait::wait(std::chrono::milliseconds limit)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    const timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    for (;;) {
        const int s = sigtimedwait(&set_, nullptr, &span);
        if (s > 0)
            return s;
        if (errno != EINTR)
            return 0;
    }
}

}  // namespace zepctl
