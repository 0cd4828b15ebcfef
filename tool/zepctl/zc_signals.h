// The signals a long-running command waits for (SIGINT, SIGTERM, SIGHUP and
// SIGCHLD), blocked while the object lives so that they are taken one at a
// time by wait() instead of ending the process.
#ifndef ZEPCTL_ZC_SIGNALS_H
#define ZEPCTL_ZC_SIGNALS_H

#include <signal.h>

#include <chrono>

namespace zepctl {

class SignalWait {
public:
    // Block before any thread is started, so that every thread inherits
    // the mask and the signals reach wait() only.
    SignalWait();
    ~SignalWait();
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;

    // The signal taken within `limit`, or 0.
    int wait(std::chrono::milliseconds limit);
    // The mask before this object, for children.
    const sigset_t &previous() const { return previous_; }

private:
    sigset_t set_;
    sigset_t previous_;
};

}  // namespace zepctl

#endif
