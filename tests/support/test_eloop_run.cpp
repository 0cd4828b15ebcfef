/*
 * Runs the event loop through complete runs and checks both the order of the callbacks and the
 * state the loop is left in. Callbacks append text to the shared `seen` log, and a case compares
 * that log, and often the loop's lists, work queue, depth and state, once the run has returned.
 * Much of the control comes from inside callbacks, which stop the run, post more work, remove a
 * watcher, start a nested run or destroy the loop. A stop can leave work items queued, so some
 * cases run the loop again to see what becomes of them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eloop_test_util.h"
#include "support/trl_eloop_internal.h"

namespace {

using namespace eloop_test;

TEST_F(Loop, NamedEventsReachEveryHandlerOfTheirNameThenTheirCompletion)
{
    char h1[] = "h1", h2[] = "h2", h3[] = "h3", gone[] = "gone", done[] = "done";
    ASSERT_NE(trl_eloop_add_event_handler("ping", EventLog::handler, h1), nullptr);
    ASSERT_NE(trl_eloop_add_event_handler("pong", EventLog::handler, h3), nullptr);
    trl_event_handler *removed = trl_eloop_add_event_handler("ping", EventLog::handler, gone);
    ASSERT_NE(trl_eloop_add_event_handler("ping", EventLog::handler, h2), nullptr);
    // "pin" is a prefix of the posted "ping", so this handler firing would mean that names are not
    // compared to their full length.
    ASSERT_NE(trl_eloop_add_event_handler("pin", EventLog::handler, h3), nullptr);
    EXPECT_EQ(trl_eloop_remove_event_handler(removed), 0);
    // The address of `seen` was never handed out as a handler, so the removal has to look the
    // pointer up before using it and report 1.
    EXPECT_EQ(trl_eloop_remove_event_handler(reinterpret_cast<trl_event_handler *>(&seen)), 1);
    EXPECT_EQ(trl_eloop_add_event_handler(nullptr, EventLog::handler, h1), nullptr);
    EXPECT_EQ(trl_eloop_add_event_handler("ping", nullptr, h1), nullptr);
    EXPECT_EQ(trl_eloop_post_event(nullptr, 1, 2, 3, nullptr, nullptr), 1);

    EXPECT_EQ(trl_eloop_post_event("ping", 7, 8, 9, EventLog::handler, done), 0);
    // No handler has this name, yet its completion still has to run, and that completion is what
    // stops the loop.
    EXPECT_EQ(trl_eloop_post_event("nobody", 1, 2, 3, EventLog::done_and_stop, done), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{"h1 ping 7 8 9", "h2 ping 7 8 9", "done ping 7 8 9",
                                              "done nobody 1 2 3"}));
    EXPECT_EQ(trl_list_count(trl_eloop->posted_events), 0);
    // Five handlers were added and one was removed, which leaves two for "ping", one for "pong"
    // and one for "pin".
    EXPECT_EQ(trl_list_count(trl_eloop->event_handlers), 4);  // the removed one released
    EXPECT_EQ(trl_eloop->event_handlers_deleted, 0);
    EXPECT_EQ(trl_eloop_remove_event_handler(removed), 1);  // released: no longer found
}

// Posted from a handler: the next wait must not block, though only a watcher
// that never becomes ready remains.
void post_again(const char *, uint32_t code, uintptr_t, uintptr_t, void *)
{
    seen.push_back("first " + std::to_string(code));
    trl_eloop_post_event("second", 0, 0, 0, nullptr, nullptr);
}
// Runs in the pass that handles "second", so timeout_ptr still describes the wait that this pass
// made. A null pointer or a non-zero time is logged as a blocking wait.
void check_wait(const char *, uint32_t, uintptr_t, uintptr_t, void *)
{
    const trl_timeval *t = trl_eloop->timeout_ptr;
    seen.push_back(t != nullptr && t->tv_sec == 0 && t->tv_usec == 0 ? "zero wait" : "blocking wait");
    trl_eloop_stop();
}

TEST_F(Loop, EventPostedFromACallbackMakesTheNextWaitNonBlocking)
{
    Pipe never;
    ASSERT_EQ(trl_eloop_add_fd(never.r, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(never.r, TRL_FD_READ), 0);
    ASSERT_NE(trl_eloop_add_event_handler("first", post_again, nullptr), nullptr);
    ASSERT_NE(trl_eloop_add_event_handler("second", check_wait, nullptr), nullptr);
    ASSERT_EQ(trl_eloop_post_event("first", 5, 0, 0, nullptr, nullptr), 0);
    // If the wait after "first" blocked, nothing would wake it, as `never` is not written to, and
    // the run would last until the five-second bound.
    ASSERT_TRUE(run_bounded(std::chrono::seconds(5)));
    EXPECT_EQ(seen, (std::vector<std::string>{"first 5", "zero wait"}));
}

// A signal record: the signal number first, then a recognisable pattern.
std::vector<unsigned char> record_for(int32_t signo, unsigned char fill)
{
    // The fill goes in first and the number then overwrites the leading four bytes, so the bytes
    // from index 4 on are all equal. log_signal relies on this to detect damage.
    std::vector<unsigned char> record(TRL_SIGNAL_RECORD_SIZE, fill);
    std::memcpy(record.data(), &signo, sizeof signo);
    return record;
}

// Logs the label, the signal number and the byte at index 4, and appends "damaged" if a later byte
// differs from that one. A record filled with 0xA5 therefore logs 165.
void log_signal(const void *info, void *user_data)
{
    auto *bytes = static_cast<const unsigned char *>(info);
    int32_t signo;
    std::memcpy(&signo, bytes, sizeof signo);
    bool intact = std::all_of(bytes + 4, bytes + TRL_SIGNAL_RECORD_SIZE,
                              [&](unsigned char b) { return b == bytes[4]; });
    seen.push_back(std::string(static_cast<const char *>(user_data)) + " " + std::to_string(signo) +
                   " " + std::to_string(bytes[4]) + (intact ? "" : " damaged"));
}

int clock_calls = 0;
// Gives the real time but counts the readings, so that a test can tell how many passes a run made.
void counting_clock(trl_timeval *now)
{
    clock_calls++;
    timeval tv;
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec;
    now->tv_usec = tv.tv_usec;
}

// Two handlers share SIGUSR1 and the one added last gets the record. The expected numbers are the
// fill bytes in decimal: 0xA5 is 165 and 0x3C is 60.
TEST_F(Loop, SignalRecordsGoToTheNewestHandlerOfTheirNumberOnly)
{
    char older[] = "older", newer[] = "newer", other[] = "other";
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, log_signal, older), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR2, log_signal, other), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, log_signal, newer), 0);
    auto usr1 = record_for(SIGUSR1, 0xA5), term = record_for(SIGTERM, 0x11),
         usr2 = record_for(SIGUSR2, 0x3C);
    trl_eloop_post_signal(0, usr1.data());  // the number argument is not used
    trl_eloop_post_signal(SIGUSR1, term.data());  // no handler: dropped
    // The argument says SIGUSR1 but the record itself starts with SIGUSR2, and the record decides:
    // `other` receives it.
    trl_eloop_post_signal(SIGUSR1, usr2.data());
    trl_eloop_post_signal(SIGUSR1, nullptr);  // ignored
    std::fill(usr1.begin() + 4, usr1.end(), 0);  // the loop holds its own copy
    // Nothing but signal handlers: the loop stops in its first pass.
    clock_calls = 0;
    trl_eloop_set_clock(counting_clock);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(clock_calls, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"newer " + std::to_string(SIGUSR1) + " 165",
                                              "other " + std::to_string(SIGUSR2) + " 60"}));
    EXPECT_EQ(trl_eloop->signal_queue_head, nullptr);
    EXPECT_EQ(trl_eloop->signal_queue_tail, nullptr);
}

// A real signal handler posts with the async form; the loop thread raises it.
void on_sigusr1(int, siginfo_t *info, void *)
{
    unsigned char record[TRL_SIGNAL_RECORD_SIZE] = {};
    // On Linux siginfo_t begins with the signal number, which is where the loop looks for it. The
    // smaller of the two sizes is copied, so neither buffer is overrun, and a shorter siginfo_t
    // leaves zeros behind it.
    std::memcpy(record, info, std::min(sizeof(siginfo_t), sizeof record));
    trl_eloop_post_signal_async(record);
}
// raise returns after the signal handler has finished, so the record is already posted when this
// timer callback ends.
void raise_usr1(void *) { raise(SIGUSR1); }
void stop_on_signal(const void *info, void *user_data)
{
    log_signal(info, user_data);
    trl_eloop_stop();
}

TEST_F(Loop, AsyncPostingWorksFromASignalHandlerAndRefusesWhenSlotsRunOut)
{
    struct sigaction action {}, previous{};
    action.sa_sigaction = on_sigusr1;
    // SA_SIGINFO selects the three-argument handler form, without which on_sigusr1 would get no
    // siginfo_t.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    char label[] = "handler";
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, stop_on_signal, label), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 10000, raise_usr1, nullptr), 0);
    Pipe never;  // keeps the loop waiting after the timer
    ASSERT_EQ(trl_eloop_add_fd(never.r, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(never.r, TRL_FD_READ), 0);
    ASSERT_TRUE(run_bounded(std::chrono::seconds(5)));
    // A signal's disposition belongs to the whole process, so the previous one is put back for
    // whatever runs next.
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    // A real siginfo_t has no uniform fill, so the rest of the entry is unpredictable and just the
    // label and number are compared.
    EXPECT_EQ(seen[0].rfind("handler " + std::to_string(SIGUSR1) + " ", 0), 0u) << seen[0];

    // Every slot taken: the next record is refused; the taken ones arrive in
    // the order posted, behind the records queued with the plain form.
    seen.clear();
    // With this watcher gone nothing but signal handlers remains, so the next run ends by itself;
    // log_signal does not stop it.
    ASSERT_EQ(trl_eloop_remove_fd(never.r), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR2, log_signal, label), 0);
    auto plain = record_for(SIGUSR2, 200);
    for (int i = 0; i < TRL_ELOOP_ASYNC_SIGNALS; ++i) {
        // The fill byte serves as a sequence number. This works for up to 256 slots; beyond that
        // the byte would wrap and no longer match `i` in the check below.
        auto r = record_for(SIGUSR2, static_cast<unsigned char>(i));
        ASSERT_EQ(trl_eloop_post_signal_async(r.data()), 0) << i;
    }
    trl_eloop_post_signal(SIGUSR2, plain.data());
    EXPECT_EQ(trl_eloop_post_signal_async(plain.data()), 1);
    EXPECT_EQ(trl_eloop_post_signal_async(nullptr), 1);
    ASSERT_TRUE(run_bounded());
    // The extra one is the plain record. The refused record and the null one must not show up.
    ASSERT_EQ(seen.size(), TRL_ELOOP_ASYNC_SIGNALS + 1u);
    EXPECT_EQ(seen[0], "handler " + std::to_string(SIGUSR2) + " 200");
    for (int i = 0; i < TRL_ELOOP_ASYNC_SIGNALS; ++i)
        EXPECT_EQ(seen[i + 1], "handler " + std::to_string(SIGUSR2) + " " + std::to_string(i));
    auto again = record_for(SIGUSR2, 1);
    EXPECT_EQ(trl_eloop_post_signal_async(again.data()), 0);  // slots free again
}

// Two ready watchers: the higher descriptor is dispatched first and stops
// the run, leaving the other's work item queued.
struct StopCase : Loop {
    Pipe low, high;
    char low_label[4] = "low", high_label[5] = "high";
    void SetUp() override
    {
        Loop::SetUp();
        // Both cases rely on this order, because the higher descriptor is dispatched first. `low`
        // is declared before `high`, so its pipe is constructed first.
        ASSERT_LT(low.r, high.r);
        ASSERT_TRUE(low.put());
        ASSERT_TRUE(high.put());
        ASSERT_EQ(trl_eloop_add_fd(low.r, log_fd, low_label), 0);
        ASSERT_EQ(trl_eloop_add_fd(high.r, log_and_stop, high_label), 0);
        ASSERT_EQ(trl_eloop_enable_fd(low.r, TRL_FD_READ), 0);
        ASSERT_EQ(trl_eloop_enable_fd(high.r, TRL_FD_READ), 0);
    }
    // Builds the entry expected in `seen` for a watcher. Reading is the only interest enabled, so
    // the ready part is a constant 1.
    std::string line(int fd, const char *label)
    {
        return "fd " + std::to_string(fd) + " ready 1 " + label;
    }
};

// Nobody drains the pipes, so both stay ready. The first run logs high and stops with low queued;
// the second logs the queued low, then makes a new pass in which high again comes first and stops
// it.
TEST_F(StopCase, StopFromACallbackLeavesTheRestQueuedForTheNextRun)
{
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{line(high.r, high_label)});
    EXPECT_EQ(trl_queue_count(trl_eloop->work), 1);
    EXPECT_EQ(trl_eloop->state, TRL_ELOOP_STOPPED);
    EXPECT_EQ(trl_eloop->depth, 0);
    ASSERT_TRUE(run_bounded());  // the queued item comes before the new pass
    EXPECT_EQ(seen, (std::vector<std::string>{line(high.r, high_label), line(low.r, low_label),
                                              line(high.r, high_label)}));
}

// Runs while the item of the low watcher, collected in the same pass, is still queued behind this
// one.
int remove_low_and_stop(uint32_t ready, int32_t fd, void *user_data)
{
    auto *self = static_cast<StopCase *>(user_data);
    seen.push_back("high");
    trl_eloop_remove_fd(self->low.r);
    trl_eloop_stop();
    (void)ready;
    (void)fd;
    return 0;
}

TEST_F(StopCase, AWatcherRemovedWhileItsItemIsQueuedIsNeitherCalledNorReleasedEarly)
{
    // SetUp registered high with log_and_stop; it is replaced here by a callback that removes low.
    ASSERT_EQ(trl_eloop_remove_fd(high.r), 0);
    ASSERT_EQ(trl_eloop_add_fd(high.r, remove_low_and_stop, this), 0);
    ASSERT_EQ(trl_eloop_enable_fd(high.r, TRL_FD_READ), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(trl_queue_count(trl_eloop->work), 1);
    // The removed low watcher is still in the list: its queued item points at
    // it. (The high one replaced before the run went in the first pass.)
    EXPECT_EQ(watchers(), (std::vector<std::pair<int32_t, uint32_t>>{{high.r, 1}, {low.r, 2}}));
    // The high pipe is still readable. Left enabled, it would call remove_low_and_stop again and
    // add a second "high" to the log.
    ASSERT_EQ(trl_eloop_disable_fd(high.r, TRL_FD_READ), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 0, stop_timer, const_cast<char *>("tick")), 0);
    ASSERT_TRUE(run_bounded());
    // The leftover low item was taken from the queue without calling its watcher, so no line for
    // low appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"high", "tick"}));
    EXPECT_EQ(trl_queue_count(trl_eloop->work), 0);
    EXPECT_EQ(watchers(), (std::vector<std::pair<int32_t, uint32_t>>{{high.r, 1}}));
}

void stop_in_handler(const char *name, uint32_t code, uintptr_t payload, uintptr_t extra,
                     void *user_data)
{
    EventLog::handler(name, code, payload, extra, user_data);
    trl_eloop_stop();
}

// The first handler stops the run while the item for h2 is queued. That item still needs the
// event's name and values, so the event stays listed and its completion runs in the second run,
// after h2.
TEST_F(Loop, AnEventsCompletionWaitsForItsQueuedHandlers)
{
    char h1[] = "h1", h2[] = "h2", done[] = "done";
    ASSERT_NE(trl_eloop_add_event_handler("e", stop_in_handler, h1), nullptr);
    ASSERT_NE(trl_eloop_add_event_handler("e", EventLog::handler, h2), nullptr);
    ASSERT_EQ(trl_eloop_post_event("e", 1, 2, 3, EventLog::done_and_stop, done), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{"h1 e 1 2 3"});
    EXPECT_EQ(trl_list_count(trl_eloop->posted_events), 1);  // kept for the queued item
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{"h1 e 1 2 3", "h2 e 1 2 3", "done e 1 2 3"}));
    EXPECT_EQ(trl_list_count(trl_eloop->posted_events), 0);
}

// A completion that posts another event while completions are being run.
void done_posts_more(const char *name, uint32_t code, uintptr_t payload, uintptr_t extra,
                     void *done_data)
{
    EventLog::handler(name, code, payload, extra, done_data);
    // This adds to the posted events while the loop is still busy with completions, so its walk
    // must cope with a list that grows.
    trl_eloop_post_event("third", 3, 0, 0, nullptr, nullptr);
}

// Neither "first" nor "second" has a handler, so their completions run without waiting for one.
// "third" comes after both, and its handler ends the run.
TEST_F(Loop, ACompletionMayPostFurtherEvents)
{
    char h[] = "h", done[] = "done";
    ASSERT_NE(trl_eloop_add_event_handler("third", stop_in_handler, h), nullptr);
    ASSERT_EQ(trl_eloop_post_event("first", 1, 0, 0, done_posts_more, done), 0);
    ASSERT_EQ(trl_eloop_post_event("second", 2, 0, 0, EventLog::handler, done), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{"done first 1 0 0", "done second 2 0 0",
                                              "h third 3 0 0"}));
    EXPECT_EQ(trl_list_count(trl_eloop->posted_events), 0);
}

void destroy_timer(void *user_data)
{
    // Inside a running loop this merely marks the loop for destruction. The loop must stay valid
    // until the callback has returned, which the state read below depends on.
    trl_eloop_destroy();
    seen.push_back(trl_eloop != nullptr && trl_eloop->state == TRL_ELOOP_DESTROY
                       ? "pending"
                       : "gone");
    if (user_data != nullptr)
        trl_eloop_stop();  // must not cancel the pending destroy
}

TEST_F(Loop, DestroyFromACallbackReturnsAtOnceAndTheRunReleasesTheLoop)
{
    for (bool with_stop : {false, true}) {
        SCOPED_TRACE(with_stop);
        // The run of the first round released the fixture's loop, so the second round needs a new
        // one.
        if (trl_eloop == nullptr)
            trl_eloop_create();
        seen.clear();
        // Only this timer: after it nothing is left to wait for.
        ASSERT_EQ(trl_eloop_add_timer(0, 0, destroy_timer, with_stop ? this : nullptr), 0);
        EXPECT_EQ(trl_eloop_run(), 0);
        EXPECT_EQ(seen, std::vector<std::string>{"pending"});
        EXPECT_EQ(trl_eloop, nullptr);
    }
}

TEST_F(Loop, DestroyReleasesEverythingStillRegisteredOrQueued)
{
    Pipe p;
    ASSERT_EQ(trl_eloop_add_fd(p.r, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(100, 0, log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 0, log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_cancel_timer(log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, log_signal, nullptr), 0);
    ASSERT_NE(trl_eloop_add_event_handler("e", EventLog::handler, nullptr), nullptr);
    ASSERT_EQ(trl_eloop_post_event("e", 0, 0, 0, nullptr, nullptr), 0);
    auto r = record_for(SIGUSR1, 1);
    trl_eloop_post_signal(SIGUSR1, r.data());
    ASSERT_EQ(trl_eloop_post_signal_async(r.data()), 0);
    // A work item that carries its own malloc'ed record. Nothing here frees the record, so the
    // destroy has to.
    trl_eloop_push_work(trl_eloop, TRL_WORK_SIGNAL, nullptr, 0, std::malloc(TRL_SIGNAL_RECORD_SIZE),
                        nullptr);
    // Saved now, because trl_eloop is null after the destroy.
    int wake_read = trl_eloop->wake_read_fd;
    trl_eloop_destroy();
    EXPECT_EQ(trl_eloop, nullptr);
    EXPECT_EQ(fcntl(wake_read, F_GETFD), -1);  // closed
    // Queued work is discarded on destroy, not dispatched.
    EXPECT_TRUE(seen.empty());
    // LeakSanitizer checks that nothing above outlived the loop.
}

// The outer timer runs the loop again; an inner timer stops both levels.
int outer_calls = 0;
void inner_stop(void *)
{
    seen.push_back("inner at depth " + std::to_string(trl_eloop->depth));
    trl_eloop_stop();
}
// Logs the depth before and after a nested run: 1, then 1 again, with inner_stop seeing 2 in
// between.
void outer_runs_again(void *)
{
    outer_calls++;
    seen.push_back("outer at depth " + std::to_string(trl_eloop->depth));
    trl_eloop_add_timer(0, 20000, inner_stop, nullptr);
    EXPECT_EQ(trl_eloop_run(), 0);
    seen.push_back("outer back at depth " + std::to_string(trl_eloop->depth));
}

// Both timers are due in the first pass. The outer one starts a nested run, which takes "late"
// from the queue, waits 20 ms for inner_stop and ends; the same stop then ends the outer run.
TEST_F(Loop, RunsNestAndAStopEndsEveryLevel)
{
    outer_calls = 0;
    char late[] = "late";
    ASSERT_EQ(trl_eloop_add_timer(0, 0, outer_runs_again, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 0, log_timer, late), 0);  // dispatched by the inner run
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(outer_calls, 1);  // not fired again by the inner run
    EXPECT_EQ(seen, (std::vector<std::string>{"outer at depth 1", "late", "inner at depth 2",
                                              "outer back at depth 1"}));
    EXPECT_EQ(trl_eloop->depth, 0);
    EXPECT_EQ(trl_list_count(trl_eloop->timers), 0);
}

// A watched descriptor closed behind the loop's back makes the wait fail.
int closing_fd = -1;
void close_watched(void *)
{
    close(closing_fd);
    // Due at once, so it is collected in the very pass whose wait fails on the closed descriptor.
    trl_eloop_add_timer(0, 0, log_timer, const_cast<char *>("after failure"));
}

TEST_F(Loop, AFailedWaitStopsTheLoopWithoutDispatchingThatPass)
{
    Pipe p;
    // A duplicate is closed instead of p.r, so the Pipe object keeps a valid descriptor of its
    // own.
    closing_fd = dup(p.r);
    ASSERT_EQ(trl_eloop_add_fd(closing_fd, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(closing_fd, TRL_FD_READ), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 0, close_watched, nullptr), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(trl_eloop->select_result, -1);
    EXPECT_EQ(trl_eloop->select_errno, EBADF);
    EXPECT_EQ(trl_eloop->state, TRL_ELOOP_STOPPED);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(trl_queue_count(trl_eloop->work), 1);  // the timer collected in the failed pass
    // The closed descriptor has to leave the loop, or the next wait would fail with EBADF again.
    ASSERT_EQ(trl_eloop_remove_fd(closing_fd), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{"after failure"});
}

// The run is already waiting without a timer when the other thread adds one. The addition has to
// wake it, since `never` stays silent and nothing else would end the wait before the bound.
TEST_F(Loop, ChangesFromAnotherThreadWakeABlockedWait)
{
    Pipe never;
    ASSERT_EQ(trl_eloop_add_fd(never.r, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(never.r, TRL_FD_READ), 0);
    char from_thread[] = "timer from another thread";
    // The timer itself stops the run: a stop from the other thread could
    // overtake a loop thread slow to wake, and end the run before the pass
    // that fires the timer.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the run block
        trl_eloop_add_timer(0, 0, stop_timer, from_thread);
    });
    // The result is kept and checked after the join: a failed ASSERT here would return with the
    // thread still joinable, and its destructor would terminate the process.
    bool ended = run_bounded(std::chrono::seconds(5));
    other.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen, std::vector<std::string>{from_thread});
}

}  // namespace
