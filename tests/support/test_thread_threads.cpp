/*
 * Checks the library's thread record over its life: creation, start, stop request, cancellation,
 * join and release. The bodies run on real threads and report through atomics, which the test
 * polls with a time limit instead of trusting fixed sleeps. A zero thread field in the record
 * means that no thread is recorded, and join sets it back to that. The signal tests also read the
 * mask of the new thread and send a signal to the whole process to see who takes it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "trzep/trl_thread.h"

namespace {

using namespace std::chrono_literals;

pid_t current_tid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Polls `done` every millisecond for at most `limit`.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The limit is looked at only after a failed check, so the condition is tried at least
        // once, and a long limit costs time only when the test fails.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The flag is a plain integer written by another thread, so an ordinary read would be a data race.
uint32_t load(const uint32_t *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

int thread_count()
{
    std::ifstream status("/proc/self/status");
    // The kernel writes this line as the label, a tab and the number; the label is 8 characters
    // long and stoi skips the tab. A missing line gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

sigset_t current_mask()
{
    sigset_t mask;
    // With a null new set the call changes nothing and only reports the mask; the first argument
    // is then ignored.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

bool same_mask(const sigset_t &a, const sigset_t &b)
{
    // Compared signal by signal because sigset_t has no equality operator and may hold more bits
    // than there are signals.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&a, sig) != sigismember(&b, sig))
            return false;
    return true;
}

// What a polling body saw; shared with the test thread through atomics.
struct PollingState {
    std::atomic<void *> argument{nullptr};
    std::atomic<uint32_t *> flag{nullptr};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> saw_stop{false};
    // Not atomic itself: the store to `tid` publishes it, so it may be read only once `tid` is
    // seen to be nonzero.
    sigset_t mask{};  // written before `tid`, read after it
};

void *polling_body(void *argument, uint32_t *stop_requested)
{
    auto *state = static_cast<PollingState *>(argument);
    pthread_sigmask(SIG_BLOCK, nullptr, &state->mask);
    state->argument = argument;
    state->flag = stop_requested;
    // Must stay the last of these stores. A test that sees a nonzero id can then read the mask,
    // argument and flag without waiting again.
    state->tid = current_tid();
    while (load(stop_requested) == 0)
        std::this_thread::sleep_for(1ms);
    state->saw_stop = true;
    return argument;
}

TEST(Thread, NewRecordHoldsBodyAndArgumentWithFieldsInOrder)
{
    static_assert(offsetof(trl_thread, function) < offsetof(trl_thread, argument));
    static_assert(offsetof(trl_thread, argument) < offsetof(trl_thread, started));
    static_assert(offsetof(trl_thread, started) < offsetof(trl_thread, stop_requested));
    static_assert(offsetof(trl_thread, stop_requested) < offsetof(trl_thread, thread));
    static_assert(sizeof(trl_thread::started) == 4 && sizeof(trl_thread::stop_requested) == 4);

    // Only its address is used; the record is never started, so the body does not run on it.
    int marker = 0;
    trl_thread *thread = trl_thread_new(polling_body, &marker);
    EXPECT_EQ(thread->function, polling_body);
    EXPECT_EQ(thread->argument, &marker);
    EXPECT_EQ(thread->started, 0u);
    EXPECT_EQ(thread->stop_requested, 0u);
    EXPECT_EQ(thread->thread, pthread_t{});
    trl_thread_free(thread);
}

TEST(Thread, NoBodyStartsNothingAndIdleOperationsDoNothing)
{
    const int before = thread_count();
    trl_thread *thread = trl_thread_new(nullptr, nullptr);
    EXPECT_EQ(trl_thread_start(thread), 0);
    EXPECT_EQ(thread->thread, pthread_t{});
    // Shows that the refused start left no thread behind, which the zero field alone would not
    // prove.
    EXPECT_EQ(thread_count(), before);

    trl_thread_wait_started(thread);  // no thread: returns at once
    EXPECT_EQ(trl_thread_started(thread), 0u);
    trl_thread_cancel(thread);
    trl_thread_join(thread);
    EXPECT_EQ(thread->thread, pthread_t{});
    trl_thread_free(thread);

    EXPECT_EQ(trl_thread_start(nullptr), 0);
    EXPECT_EQ(trl_thread_started(nullptr), 0u);
    trl_thread_wait_started(nullptr);
    trl_thread_request_stop(nullptr);
    trl_thread_cancel(nullptr);
    trl_thread_join(nullptr);
    trl_thread_free(nullptr);
}

TEST(Thread, BodyGetsItsArgumentAndSeesTheStopRequest)
{
    PollingState state;
    trl_thread *thread = trl_thread_new(polling_body, &state);
    ASSERT_EQ(trl_thread_start(thread), 1);
    EXPECT_NE(thread->thread, pthread_t{});
    trl_thread_wait_started(thread);
    EXPECT_EQ(trl_thread_started(thread), 1u);
    // The started mark does not say how far the body has come, so the test waits for the body's
    // own report.
    ASSERT_TRUE(eventually([&] { return state.tid.load() != 0; }));
    EXPECT_EQ(state.argument.load(), &state);
    // The body polls the field inside the record itself, so the record has to outlive the body's
    // loop.
    EXPECT_EQ(state.flag.load(), &thread->stop_requested);
    EXPECT_NE(state.tid.load(), current_tid());

    // A second start while the first thread is recorded would lose it.
    EXPECT_EQ(trl_thread_start(thread), 0);

    // Makes sure the later true value comes from the request and not from a body that ended early.
    EXPECT_FALSE(state.saw_stop.load());
    trl_thread_request_stop(thread);
    EXPECT_EQ(load(&thread->stop_requested), 1u);
    trl_thread_join(thread);
    // No polling is needed here, since join returns only after the body has.
    EXPECT_TRUE(state.saw_stop.load());
    EXPECT_EQ(thread->thread, pthread_t{});
    trl_thread_join(thread);  // nothing recorded any more
    trl_thread_free(thread);
}

TEST(Thread, NewThreadBlocksEverySignalAndTheCallersMaskIsKept)
{
    sigset_t extra;
    sigemptyset(&extra);
    sigaddset(&extra, SIGUSR2);
    sigset_t saved;
    // A caller's mask that already blocks something shows whether start puts back the real old
    // mask or merely an empty one.
    pthread_sigmask(SIG_BLOCK, &extra, &saved);
    const sigset_t before = current_mask();

    PollingState state;
    trl_thread *thread = trl_thread_new(polling_body, &state);
    ASSERT_EQ(trl_thread_start(thread), 1);
    EXPECT_TRUE(same_mask(current_mask(), before));
    // A new thread inherits its creator's mask. As SIGUSR1 is open here, finding it blocked there
    // must be the work of start.
    EXPECT_EQ(sigismember(&before, SIGUSR1), 0);

    // What this system lets a thread block at all: every signal natively;
    // under qemu-user the highest real-time signals are the emulator's own.
    sigset_t all, kept, blockable;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &kept);
    // Restores the mask and, in the same call, fetches the one that was really in force, without
    // the signals the system refused to block. This comes after start, so the new thread cannot
    // inherit the full mask from here.
    pthread_sigmask(SIG_SETMASK, &kept, &blockable);

    ASSERT_TRUE(eventually([&] { return state.tid.load() != 0; }));
    // Every signal but the two that cannot be blocked and the C library's
    // own (between 31 and SIGRTMIN, kept for cancellation).
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        // With glibc, where SIGRTMIN is usually 34, the range test leaves out 32 and 33.
        if (sig == SIGKILL || sig == SIGSTOP || (sig > 31 && sig < SIGRTMIN) || !sigismember(&blockable, sig))
            continue;
        EXPECT_EQ(sigismember(&state.mask, sig), 1) << "signal " << sig;
    }
    trl_thread_request_stop(thread);
    trl_thread_join(thread);
    trl_thread_free(thread);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

std::atomic<int> handled_count{0};
std::atomic<pid_t> handled_on{0};

void note_signal(int)
{
    // Stored before the count, so whoever sees the count go up also sees the thread that handled
    // the signal.
    handled_on = current_tid();
    handled_count.fetch_add(1);
}

TEST(Thread, SignalForTheProcessIsNotDeliveredOnTheNewThread)
{
    struct sigaction action {};
    // Without a handler, the default action of SIGUSR1 would end the test process.
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous_action {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_action), 0);

    PollingState state;
    trl_thread *thread = trl_thread_new(polling_body, &state);
    ASSERT_EQ(trl_thread_start(thread), 1);
    ASSERT_TRUE(eventually([&] { return state.tid.load() != 0; }));

    // With the signal blocked here, the new thread is the only one that
    // could take it; it must stay pending instead.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &usr1, &saved);
    handled_count = 0;
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Here the timeout is the good outcome, so a passing run spends the whole 200 ms waiting.
    EXPECT_FALSE(eventually([] { return handled_count.load() != 0; }, 200ms))
        << "handled on thread " << handled_on.load() << ", new thread " << state.tid.load();
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);

    const timespec no_wait{0, 0};
    // Takes the pending signal off without running the handler. Left pending, it would be
    // delivered on unblocking, and the count of exactly 1 below could become 2.
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &no_wait), SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    // Unblocked again, this thread takes the next one.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_TRUE(eventually([] { return handled_count.load() == 1; }));
    EXPECT_EQ(handled_on.load(), current_tid());

    trl_thread_request_stop(thread);
    trl_thread_join(thread);
    trl_thread_free(thread);
    // Put back only after the join, when no more signals are sent.
    sigaction(SIGUSR1, &previous_action, nullptr);
}

// A body that blocks in a read on a pipe nobody writes to. Cancellation ends
// it at the read: the guard's destructor runs and the code after never does.
struct BlockedReader {
    // The write end stays open for the life of the object; if it were closed, the read would
    // return 0 at end of file instead of blocking.
    int fds[2] = {-1, -1};
    std::atomic<bool> unwound{false};
    std::atomic<bool> returned_from_read{false};
    std::atomic<bool> entered{false};
    BlockedReader() { EXPECT_EQ(pipe(fds), 0); }
    ~BlockedReader()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

void *blocked_reader_body(void *argument, uint32_t *)
{
    auto *reader = static_cast<BlockedReader *>(argument);
    // glibc carries out a cancellation by unwinding the stack, so destructors of locals run as
    // they would for an exception.
    struct Guard {
        BlockedReader *reader;
        ~Guard() { reader->unwound = true; }
    } guard{reader};
    // Set just before the read, so a cancel may still arrive ahead of it. That does no harm: the
    // request stays pending and read, being a cancellation point, acts on it.
    reader->entered = true;
    char byte;
    [[maybe_unused]] ssize_t n = read(reader->fds[0], &byte, 1);
    reader->returned_from_read = true;
    return nullptr;
}

TEST(Thread, CancelEndsABodyBlockedInARead)
{
    BlockedReader reader;
    trl_thread *thread = trl_thread_new(blocked_reader_body, &reader);
    ASSERT_EQ(trl_thread_start(thread), 1);
    trl_thread_wait_started(thread);
    ASSERT_TRUE(eventually([&] { return reader.entered.load(); }));

    trl_thread_cancel(thread);
    EXPECT_NE(thread->thread, pthread_t{});  // still recorded until joined
    trl_thread_join(thread);
    EXPECT_EQ(thread->thread, pthread_t{});
    // Join has waited for the unwinding to finish, so the flag can be read at once.
    EXPECT_TRUE(reader.unwound.load());
    EXPECT_FALSE(reader.returned_from_read.load());

    // The record is reusable: joined, it can run a new thread.
    EXPECT_EQ(trl_thread_start(thread), 1);
    // The first run left `unwound` true, so it says nothing about this one; only the read's flag
    // is checked again.
    trl_thread_cancel(thread);
    trl_thread_join(thread);
    EXPECT_FALSE(reader.returned_from_read.load());
    trl_thread_free(thread);
}

TEST(Thread, FreeingAnUnjoinedRecordCancelsItsThread)
{
    BlockedReader reader;
    trl_thread *thread = trl_thread_new(blocked_reader_body, &reader);
    ASSERT_EQ(trl_thread_start(thread), 1);
    ASSERT_TRUE(eventually([&] { return reader.entered.load(); }));
    // Taken while the body is known to be running, so it includes that thread: 2 here means 1 once
    // it has gone.
    const int running = thread_count();
    trl_thread_free(thread);

    // With the record released there is nothing left to join, so the end has to be polled for. The
    // wait also keeps `reader` alive until the body's guard has written to it.
    EXPECT_TRUE(eventually([&] { return reader.unwound.load(); }));
    EXPECT_FALSE(reader.returned_from_read.load());
    // Detached, the cancelled thread goes away by itself.
    EXPECT_TRUE(eventually([&] { return thread_count() == running - 1; }));
}

}  // namespace
