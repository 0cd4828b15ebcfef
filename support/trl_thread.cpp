// A function on its own POSIX thread, started with every signal blocked.
#include "trzep/trl_thread.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>

#include "support/trl_thread_private.h"
#include "trzep/trl_alloc.h"

namespace {

bool has_thread(const trl_thread *thread)
{
    return thread->thread != pthread_t{};
}

// Waits a little longer each turn: the new thread sets its flag as its first
// act, so most waits end while still yielding.
void pause_briefly(unsigned turn)
{
    if (turn < 64) {
        sched_yield();
        return;
    }
    const timespec nap{0, 200 * 1000};
    nanosleep(&nap, nullptr);
}

}  // namespace

extern "C" {

trl_thread *trl_thread_new(trl_thread_function function, void *argument)
{
    auto *thread = static_cast<trl_thread *>(trl_calloc(1, sizeof(trl_thread)));
    thread->function = function;
    thread->argument = argument;
    thread->thread = pthread_t{};
    return thread;
}

int trl_thread_start(trl_thread *thread)
{
    // A second start would lose the id of a thread that still has to be
    // joined.
    if (thread == nullptr || thread->function == nullptr || has_thread(thread))
        return 0;

    sigset_t all, previous;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0)
        return 0;

    // Created while every signal is blocked, the thread inherits that mask.
    int result = 1;
    if (pthread_create(&thread->thread, nullptr, _trl_thread_start, thread) != 0) {
        thread->thread = pthread_t{};
        result = 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

void *_trl_thread_start(void *argument)
{
    auto *thread = static_cast<trl_thread *>(argument);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    trl_thread_flag_store(&thread->started, 1);
    return thread->function(thread->argument, &thread->stop_requested);
}

void trl_thread_request_stop(trl_thread *thread)
{
    if (thread != nullptr)
        trl_thread_flag_store(&thread->stop_requested, 1);
}

uint32_t trl_thread_started(const trl_thread *thread)
{
    return thread == nullptr ? 0 : trl_thread_flag_load(&thread->started);
}

void trl_thread_wait_started(const trl_thread *thread)
{
    if (thread == nullptr || !has_thread(thread))
        return;
    for (unsigned turn = 0; trl_thread_flag_load(&thread->started) == 0; ++turn)
        pause_briefly(turn);
}

void trl_thread_cancel(trl_thread *thread)
{
    if (thread != nullptr && has_thread(thread))
        pthread_cancel(thread->thread);
}

void trl_thread_join(trl_thread *thread)
{
    if (thread == nullptr || !has_thread(thread))
        return;
    pthread_join(thread->thread, nullptr);
    thread->thread = pthread_t{};
}

void trl_thread_free(trl_thread *thread)
{
    if (thread == nullptr)
        return;
    if (has_thread(thread)) {
        pthread_cancel(thread->thread);
        pthread_detach(thread->thread);
    }
    std::free(thread);
}

}  // extern "C"
