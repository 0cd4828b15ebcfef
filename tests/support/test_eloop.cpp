/*
 * Drives the event loop behind the global `trl_eloop` and checks return values as well as the
 * loop's own fields. Tests on the Loop fixture start from a fresh loop and register descriptors or
 * timers; those that run it go through run_bounded, and the callbacks append to the shared `seen`
 * vector, which is compared after the run returns. The two tests without the fixture need the
 * pointer to be null when they start, so a loop has to be destroyed before its test ends. Tests
 * that need controlled time install their own clock, and the fixture's TearDown resets it.
 * `still_samples`, `fixed_now` and `clock_offset` outlive a test, so each is set before use.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eloop_test_util.h"
#include "test_util.h"
#include "support/trl_eloop_internal.h"

namespace {

using namespace eloop_test;

// With no loop, calls that return a status give 1 and adding an event handler gives null. The
// calls without a result have to return quietly, and none of them may create a loop, which the
// last check confirms.
TEST(EloopWithoutLoop, EveryOperationReportsItsResult)
{
    ASSERT_EQ(trl_eloop, nullptr);
    EXPECT_EQ(trl_eloop_add_fd(0, log_fd, nullptr), 1);
    EXPECT_EQ(trl_eloop_remove_fd(0), 1);
    EXPECT_EQ(trl_eloop_enable_fd(0, TRL_FD_READ), 1);
    EXPECT_EQ(trl_eloop_disable_fd(0, TRL_FD_READ), 1);
    EXPECT_EQ(trl_eloop_add_timer(0, 0, log_timer, nullptr), 1);
    EXPECT_EQ(trl_eloop_cancel_timer(log_timer, nullptr), 1);
    EXPECT_EQ(trl_eloop_find_timer(log_timer, nullptr), 1);
    EXPECT_EQ(trl_eloop_add_signal_handler(SIGUSR1, nullptr, nullptr), 1);
    EXPECT_EQ(trl_eloop_add_event_handler("e", [](const char *, uint32_t, uintptr_t, uintptr_t,
                                                   void *) {}, nullptr),
              nullptr);
    EXPECT_EQ(trl_eloop_remove_event_handler(nullptr), 1);
    EXPECT_EQ(trl_eloop_post_event("e", 0, 0, 0, nullptr, nullptr), 1);
    unsigned char record[TRL_SIGNAL_RECORD_SIZE] = {};
    EXPECT_EQ(trl_eloop_post_signal_async(record), 1);
    trl_eloop_post_signal(SIGUSR1, record);
    EXPECT_EQ(trl_eloop_run(), 1);
    trl_eloop_stop();
    trl_eloop_destroy();
    trl_eloop_lock(TRL_LOCK_TIMERS);
    trl_eloop_unlock(TRL_LOCK_TIMERS);
    EXPECT_EQ(trl_eloop, nullptr);
}

TEST_F(Loop, CreationGivesAStoppedEmptyLoopAndASecondCreateKeepsIt)
{
    trl_event_loop *first = trl_eloop;
    trl_eloop_create();
    EXPECT_EQ(trl_eloop, first);
    const trl_event_loop &l = *trl_eloop;
    EXPECT_EQ(l.state, TRL_ELOOP_STOPPED);
    EXPECT_EQ(l.depth, 0);
    EXPECT_EQ(l.prev.tv_sec, 0);
    for (trl_list *list : {l.watchers, l.signal_handlers, l.timers, l.event_handlers, l.posted_events})
        EXPECT_EQ(trl_list_count(list), 0);
    EXPECT_EQ(l.work->mode, static_cast<uint32_t>(TRL_QUEUE_FIFO));
    EXPECT_EQ(l.timeout_ptr, nullptr);
    EXPECT_EQ(l.active_watchers, 0);
    EXPECT_EQ(l.highest_fd, 0);
    ASSERT_GE(l.wake_read_fd, 0);
    ASSERT_GE(l.wake_write_fd, 0);
    EXPECT_TRUE(nonblocking(l.wake_read_fd));
    EXPECT_TRUE(nonblocking(l.wake_write_fd));
    // A new loop already watches one descriptor, the read end of its wake pipe, although the
    // watcher list is empty and highest_fd is 0. Every other bit in both sets must be clear.
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        EXPECT_EQ(FD_ISSET(fd, &l.read_master) != 0, fd == l.wake_read_fd) << fd;
        EXPECT_FALSE(FD_ISSET(fd, &l.write_master)) << fd;
    }
    // The wake pipe carries single '.' bytes.
    trl_eloop_wake();
    char byte = 0;
    EXPECT_EQ(read(l.wake_read_fd, &byte, 1), 1);
    EXPECT_EQ(byte, '.');
}

// Bytes waiting in the wake pipe, left in place.
int wake_bytes()
{
    // Starting from -1 keeps a failed ioctl from looking like an empty pipe.
    int bytes = -1;
    ioctl(trl_eloop->wake_read_fd, FIONREAD, &bytes);
    return bytes;
}

// Stands still for `still_samples` readings, then a second later: a timer
// added first is not due in the run's first pass, whatever the real delay.
int still_samples = 0;
void still_then_later(trl_timeval *now)
{
    *now = still_samples > 0 ? trl_timeval{1000, 0} : trl_timeval{1001, 0};
    // With a start value of 2, the first two readings give 1000 s and later ones 1001 s.
    if (still_samples > 0)
        still_samples--;
}

TEST_F(Loop, RegistrationWakeUpsShareOnePendingByteAndSignalPostsWriteTheirOwn)
{
    Pipe p;
    EXPECT_EQ(wake_bytes(), 0);
    ASSERT_EQ(trl_eloop_add_timer(5, 0, log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_fd(p.r, log_fd, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(p.r, TRL_FD_READ), 0);
    // log_timer builds a string from its user data, so this timer with null data must be cancelled
    // before the loop runs below.
    ASSERT_EQ(trl_eloop_cancel_timer(log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_remove_fd(p.r), 0);
    trl_eloop_stop();
    // Five registration changes and a stop have asked for a wake-up, yet one byte is pending.
    EXPECT_EQ(wake_bytes(), 1);

    // A pass that waits drains the pipe: the next change writes again. (The
    // run ends by itself after the timer, with no stop that would write.) The
    // timer's addition and the first pass read the same time, so the first
    // pass waits, on the pending byte, and the timer fires in the next.
    still_samples = 2;
    trl_eloop_set_clock(still_then_later);
    ASSERT_EQ(trl_eloop_add_timer(0, 1000, log_timer, const_cast<char *>("tick")), 0);
    ASSERT_TRUE(run_bounded());
    // Zero shows that both still readings were used up, one by the timer's addition and one by the
    // first pass.
    EXPECT_EQ(still_samples, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"tick"});
    EXPECT_EQ(wake_bytes(), 0);
    ASSERT_EQ(trl_eloop_add_timer(5, 0, log_timer, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(5, 0, log_timer, nullptr), 0);
    EXPECT_EQ(wake_bytes(), 1);

    auto record = std::vector<unsigned char>(TRL_SIGNAL_RECORD_SIZE, 0);
    trl_eloop_post_signal(SIGUSR1, record.data());
    trl_eloop_post_signal(SIGUSR1, record.data());
    ASSERT_EQ(trl_eloop_post_signal_async(record.data()), 0);
    // The byte pending from the two timers plus one for each of the three signal posts makes 4.
    // Signal posts do not share a byte even when one is already waiting.
    EXPECT_EQ(wake_bytes(), 4);
}

// With descriptors 0..1023 all taken the pipe's ends cannot go into a select
// set: the loop goes without wake-ups and still runs its timers.
TEST(EloopWithoutWakePipe, WorksWithoutWakeUps)
{
    // Room past the set for the one taken there and the pipe's two ends, so
    // that they are refused for their numbers and not for want of room.
    const testutil::DescriptorLimit limit(FD_SETSIZE + 8);
    if (!limit.enough())
        GTEST_SKIP() << limit.reason();
    std::vector<int> taken;
    // dup returns the lowest free number, so repeating it fills every gap below FD_SETSIZE before
    // it yields a number past the set.
    int fd = dup(0);
    for (; fd >= 0 && fd < FD_SETSIZE; fd = dup(0))
        taken.push_back(fd);
    // A failed assertion leaves the test at once, so if dup gave out early the descriptors are
    // handed back first.
    if (fd < FD_SETSIZE)
        for (int t : taken)
            close(t);
    ASSERT_GE(fd, FD_SETSIZE) << std::strerror(errno);
    close(fd);  // the first one past the set is free again
    // The loop must be created while the low numbers are still taken, since that forces both pipe
    // ends past the set. They are closed straight afterwards, before an assertion can return and
    // leave them open.
    trl_eloop_create();
    for (int t : taken)
        close(t);
    ASSERT_NE(trl_eloop, nullptr);
    EXPECT_EQ(trl_eloop->wake_read_fd, -1);
    EXPECT_EQ(trl_eloop->wake_write_fd, -1);
    for (int i = 0; i < FD_SETSIZE; ++i) {
        ASSERT_FALSE(FD_ISSET(i, &trl_eloop->read_master)) << i;
        ASSERT_FALSE(FD_ISSET(i, &trl_eloop->write_master)) << i;
    }
    seen.clear();
    // Waking a loop that has no pipe must do nothing. The 20 ms timer then shows that a run gets
    // by on its timeout alone.
    trl_eloop_wake();
    ASSERT_EQ(trl_eloop_add_timer(0, 20000, stop_timer, const_cast<char *>("tick")), 0);
    EXPECT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{"tick"});
    trl_eloop_destroy();
    EXPECT_EQ(trl_eloop, nullptr);
}

TEST_F(Loop, LocksAreNumberedAndRecursive)
{
    const struct {
        int number;
        pthread_mutex_t *mutex;
    } locks[] = {{1, trl_eloop->timers_lock},
                 {2, trl_eloop->watchers_lock},
                 {3, trl_eloop->signals_lock},
                 {4, trl_eloop->events_lock}};
    // The probe needs its own thread because a recursive mutex would let the holding thread in
    // again. A try that succeeds is undone on that same thread, and join makes the result ready to
    // read.
    auto held_elsewhere = [](pthread_mutex_t *m) {
        int result = 0;
        std::thread([&] {
            result = pthread_mutex_trylock(m);
            if (result == 0)
                pthread_mutex_unlock(m);
        }).join();
        return result == EBUSY;
    };
    for (const auto &lock : locks) {
        SCOPED_TRACE(lock.number);
        trl_eloop_lock(lock.number);
        trl_eloop_lock(lock.number);  // a second take on the same thread
        EXPECT_TRUE(held_elsewhere(lock.mutex));
        for (const auto &other : locks) {
            if (other.mutex != lock.mutex) {
                EXPECT_FALSE(held_elsewhere(other.mutex));
            }
        }
        trl_eloop_unlock(lock.number);
        // Two takes need two releases, so after the first one other threads are still kept out.
        EXPECT_TRUE(held_elsewhere(lock.mutex));
        trl_eloop_unlock(lock.number);
        EXPECT_FALSE(held_elsewhere(lock.mutex));
    }
    // Numbers outside 1 to 4 pick no mutex: they must neither fail nor leave one of the four held.
    trl_eloop_lock(0);
    trl_eloop_lock(5);
    trl_eloop_unlock(-1);
    for (const auto &lock : locks)
        EXPECT_FALSE(held_elsewhere(lock.mutex));
    EXPECT_EQ(trl_mutex_lock(nullptr), 1);
    EXPECT_EQ(trl_mutex_unlock(nullptr), 1);
    EXPECT_EQ(trl_mutex_destroy(nullptr), 0);
}

TEST_F(Loop, AddFdKeepsOrderRefusesDuplicatesAndAllowsReaddAfterRemoval)
{
    Pipe a, b, c;
    char label[] = "w";
    // Blocking mode is set explicitly so that the next check proves trl_eloop_add_fd switched it.
    fcntl(b.r, F_SETFL, fcntl(b.r, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(trl_eloop_add_fd(b.r, log_fd, label), 0);
    EXPECT_TRUE(nonblocking(b.r));
    EXPECT_EQ(trl_eloop->highest_fd, b.r);
    ASSERT_EQ(trl_eloop_add_fd(c.r, log_fd, label), 0);
    ASSERT_EQ(trl_eloop_add_fd(a.r, log_fd, label), 0);
    using W = std::vector<std::pair<int32_t, uint32_t>>;
    // The list runs from the highest descriptor down, whatever the order of adding, here b, c, a.
    // The pipes are opened in the order a, b, c and each takes the lowest free numbers, so c.r is
    // the largest. The second value is the entry's state, 1 for live and 2 for removed.
    EXPECT_EQ(watchers(), (W{{c.r, 1}, {b.r, 1}, {a.r, 1}}));
    EXPECT_EQ(trl_eloop->highest_fd, c.r);

    fcntl(b.r, F_SETFL, fcntl(b.r, F_GETFL) & ~O_NONBLOCK);
    EXPECT_EQ(trl_eloop_add_fd(b.r, log_fd, label), 1);
    EXPECT_TRUE(nonblocking(b.r));  // switched even though refused

    EXPECT_EQ(trl_eloop_remove_fd(b.r), 0);
    // Removal only marks the entry and counts it. It stays in the list, which is why the next
    // check finds b.r twice, the new live entry ahead of the marked one.
    EXPECT_EQ(trl_eloop->watchers_deleted, 1);
    EXPECT_EQ(trl_eloop_add_fd(b.r, log_fd, label), 0);
    EXPECT_EQ(watchers(), (W{{c.r, 1}, {b.r, 1}, {b.r, 2}, {a.r, 1}}));
    EXPECT_EQ(trl_eloop_add_fd(b.r, log_fd, label), 1);

    EXPECT_EQ(trl_eloop_remove_fd(c.r), 0);
    EXPECT_EQ(trl_eloop->highest_fd, b.r);  // the entry after the removed one
    EXPECT_EQ(trl_eloop_remove_fd(c.w), 0);  // never added: still 0
    EXPECT_EQ(trl_eloop_remove_fd(c.r), 0);  // already removed
    // The count goes up for b.r and c.r only; the two removals that found no live entry return 0
    // without changing it.
    EXPECT_EQ(trl_eloop->watchers_deleted, 2);
}

TEST_F(Loop, DescriptorsOutsideTheSetRangeAreRefusedUntouched)
{
    const testutil::DescriptorLimit limit(1500);
    if (!limit.enough())
        GTEST_SKIP() << limit.reason();
    Pipe p;
    // F_DUPFD picks the lowest free number from 1500 up, giving a descriptor that is really open
    // but too large for a select set. The duplicate shares its status flags with p.r, so a refused
    // add that still switched the mode would show in the check on `high`.
    int high = fcntl(p.r, F_DUPFD, 1500);
    ASSERT_GE(high, 1500) << std::strerror(errno);
    for (int32_t fd : {-1, INT32_MIN, FD_SETSIZE, high}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(trl_eloop_add_fd(fd, log_fd, nullptr), 1);
        EXPECT_EQ(trl_eloop_enable_fd(fd, TRL_FD_READ), 1);
        EXPECT_EQ(trl_eloop_disable_fd(fd, TRL_FD_READ), 1);
        // Removing reports 0 here too, as it does for a descriptor that was never added, while the
        // other three calls refuse with 1.
        EXPECT_EQ(trl_eloop_remove_fd(fd), 0);
    }
    EXPECT_FALSE(nonblocking(high));
    EXPECT_EQ(trl_list_count(trl_eloop->watchers), 0);
    close(high);
}

TEST_F(Loop, EnableAndDisableKeepFlagsMastersAndActiveCount)
{
    Pipe p;
    const int fd = p.r;
    ASSERT_EQ(trl_eloop_add_fd(fd, log_fd, nullptr), 0);
    auto *w = static_cast<trl_fd_watcher *>(trl_list_first(trl_eloop->watchers));
    EXPECT_EQ(w->flags, 0u);
    // Each row starts from the flags the row before left. The fourth passes 0xFFFFFFFE, whose two
    // low bits are 2, so 1 becomes 3. `active` counts watchers with at least one flag, not flags:
    // it stays 1 while the flags go 1, 3, 2 and drops to 0 once the last is cleared.
    const struct {
        bool enable;
        uint32_t flags;
        uint32_t after;
        int32_t active;
    } steps[] = {
        {true, 0, 0, 0},
        {true, TRL_FD_READ, 1, 1},
        {true, TRL_FD_READ, 1, 1},
        {true, 0xFFFFFFFCu | TRL_FD_WRITE, 3, 1},  // only the two low bits count
        {false, TRL_FD_READ, 2, 1},
        {false, TRL_FD_READ, 2, 1},
        {false, 7, 0, 0},
        {false, TRL_FD_WRITE, 0, 0},
        {true, TRL_FD_WRITE, 2, 1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.enable) + " " + std::to_string(s.flags));
        EXPECT_EQ(s.enable ? trl_eloop_enable_fd(fd, s.flags) : trl_eloop_disable_fd(fd, s.flags), 0);
        EXPECT_EQ(w->flags, s.after);
        EXPECT_EQ(FD_ISSET(fd, &trl_eloop->read_master) != 0, (s.after & TRL_FD_READ) != 0);
        EXPECT_EQ(FD_ISSET(fd, &trl_eloop->write_master) != 0, (s.after & TRL_FD_WRITE) != 0);
        EXPECT_EQ(trl_eloop->active_watchers, s.active);
    }
    // p.w was never added, and changing flags needs a live watcher, unlike removal.
    EXPECT_EQ(trl_eloop_enable_fd(p.w, TRL_FD_READ), 1);
    EXPECT_EQ(trl_eloop_disable_fd(p.w, TRL_FD_READ), 1);
    // The last row left the write flag on, so removal itself has to clear the bit in the master
    // set and lower the active count, without a disable call first.
    EXPECT_EQ(trl_eloop_remove_fd(fd), 0);
    EXPECT_EQ(trl_eloop->active_watchers, 0);
    EXPECT_FALSE(FD_ISSET(fd, &trl_eloop->write_master));
    EXPECT_EQ(trl_eloop_enable_fd(fd, TRL_FD_READ), 1);  // deleted: no live match
}

// The reader's callback checks that the pass before waited without limit.
int stop_on_read(uint32_t ready, int32_t fd, void *user_data)
{
    log_fd(ready, fd, user_data);
    // With no timer there is nothing to limit the wait, so timeout_ptr must be null while the
    // callback runs.
    seen.push_back(trl_eloop->timeout_ptr == nullptr ? "no limit" : "limited");
    // The byte is never read, so the pipe would stay ready and be reported on every pass without
    // this stop.
    trl_eloop_stop();
    return 0;
}

TEST_F(Loop, OnlyEnabledWatchersAreReportedAndOneWatcherWaitsWithoutLimit)
{
    Pipe idle, reader;
    char idle_label[] = "idle", reader_label[] = "reader";
    ASSERT_TRUE(idle.put());
    ASSERT_TRUE(reader.put());
    // Data is waiting here as well, so its absence from `seen` comes from the missing enable and
    // not from an idle pipe.
    ASSERT_EQ(trl_eloop_add_fd(idle.r, log_fd, idle_label), 0);  // readable, never enabled
    ASSERT_EQ(trl_eloop_add_fd(reader.r, stop_on_read, reader_label), 0);
    ASSERT_EQ(trl_eloop_enable_fd(reader.r, TRL_FD_READ), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "fd " + std::to_string(reader.r) + " ready 1 reader", "no limit"}));
}

TEST_F(Loop, ReadableAndWritableDescriptorGetsOneCallWithBothFlags)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // One byte from the peer makes pair[0] readable, and its empty send buffer makes it writable,
    // so a single call reports 1 + 2 = 3.
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    char both[] = "both";
    const std::string fd = std::to_string(pair[0]);
    ASSERT_EQ(trl_eloop_add_fd(pair[0], log_and_stop, both), 0);
    ASSERT_EQ(trl_eloop_enable_fd(pair[0], TRL_FD_READ | TRL_FD_WRITE), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{"fd " + fd + " ready 3 both"});

    seen.clear();  // only the flags still wanted are reported
    // The byte is still unread and the socket still readable, so a report of 2 shows that the read
    // flag was left out because it is disabled.
    ASSERT_EQ(trl_eloop_disable_fd(pair[0], TRL_FD_READ), 0);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, std::vector<std::string>{"fd " + fd + " ready 2 both"});
    close(pair[0]);
    close(pair[1]);
}

TEST_F(Loop, TimersFireOnceInDueOrderAndTheLoopStopsWhenNoneIsLeft)
{
    char first[] = "first (200 ms)", second[] = "second (100 ms)", third[] = "third (100 ms)";
    ASSERT_EQ(trl_eloop_add_timer(0, 200000, log_timer, first), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 100000, log_timer, second), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 100000, log_timer, third), 0);
    // No callback stops this run. It ends by itself once no timer is left and no watcher is
    // enabled, and true means the watchdog did not have to step in.
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{second, third, first}));
    EXPECT_EQ(trl_eloop->state, TRL_ELOOP_STOPPED);
    EXPECT_EQ(trl_list_count(trl_eloop->timers), 0);
    EXPECT_EQ(trl_eloop->timers_deleted, 0);
}

trl_timeval fixed_now;
// Time stands still at whatever the test stored, so due times can be compared exactly.
void fixed_clock(trl_timeval *now) { *now = fixed_now; }

TEST_F(Loop, TimerDueTimes)
{
    trl_eloop_set_clock(fixed_clock);
    // Microseconds may exceed a second or be negative, and the due time must still end up with 0
    // to 999999 of them. In the first row 600000 + 1500000 = 2100000 carries 2 s and leaves
    // 100000. In the fourth 100000 - 200000 = -100000 borrows a second, giving 999 s and 900000.
    // In the last -2000000 is exactly -2 s, so 1000 - 1 - 2 = 997.
    const struct {
        trl_timeval clock;
        int32_t sec, usec;
        trl_timeval due;
    } rows[] = {
        {{1000, 600000}, 0, 1500000, {1002, 100000}},
        {{1000, 0}, 2, 0, {1002, 0}},
        {{1000, 999999}, 0, 1, {1001, 0}},
        {{1000, 100000}, 0, -200000, {999, 900000}},  // microseconds stay in range
        {{1000, 500000}, -1, -2500000, {997, 0}},
    };
    for (const auto &r : rows) {
        fixed_now = r.clock;
        ASSERT_EQ(trl_eloop_add_timer(r.sec, r.usec, log_timer, nullptr), 0);
        // Sorting puts the rows' timers at different places, so the test relies on adding a timer
        // to leave the list's current position on the new entry.
        auto *t = static_cast<trl_timer *>(trl_list_current(trl_eloop->timers));
        EXPECT_EQ(t->due.tv_sec, r.due.tv_sec) << r.usec;
        EXPECT_EQ(t->due.tv_usec, r.due.tv_usec) << r.usec;
        EXPECT_EQ(t->state, static_cast<uint32_t>(TRL_ENTRY_ACTIVE));
    }
}

TEST_F(Loop, TimerListIsSortedWithTiesInTheOrderAdded)
{
    trl_eloop_set_clock(fixed_clock);
    fixed_now = {5000, 0};
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::pair<int64_t, intptr_t>> model;  // (due in microseconds, order added)
    for (intptr_t i = 0; i < 600; ++i) {
        // Few distinct delays: many ties, in every order.
        int32_t usec = static_cast<int32_t>(rng() % 12) * 250000;
        // The user data carries the order number instead of a pointer. That works because the loop
        // is never run here, so log_timer never reads it as text.
        ASSERT_EQ(trl_eloop_add_timer(0, usec, log_timer, reinterpret_cast<void *>(i)), 0);
        model.emplace_back(usec, i);
    }
    // The sort has to be stable: timers with equal delays keep the order they were added in, which
    // is the rule being checked.
    std::stable_sort(model.begin(), model.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    ASSERT_EQ(trl_list_count(trl_eloop->timers), 600);
    // trl_list_nth counts from 1 and the model from 0, hence the `pos - 1`.
    for (int32_t pos = 1; pos <= 600; ++pos) {
        auto *t = static_cast<trl_timer *>(trl_list_nth(trl_eloop->timers, pos));
        ASSERT_EQ(reinterpret_cast<intptr_t>(t->user_data), model[pos - 1].second) << pos;
        ASSERT_EQ((t->due.tv_sec - 5000) * 1000000 + t->due.tv_usec, model[pos - 1].first);
    }
}

TEST_F(Loop, CancelAndFindMatchCallbackAndOptionalUserData)
{
    char one[] = "one", two[] = "two", other[] = "other";
    ASSERT_EQ(trl_eloop_add_timer(0, 20000, log_timer, one), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 20000, log_timer, two), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 30000, stop_timer, other), 0);
    // Both calls answer 0 for a match and 1 for none. The callback and the user data must match
    // together: `other` belongs to stop_timer, so looking for it with log_timer fails.
    EXPECT_EQ(trl_eloop_find_timer(log_timer, two), 0);
    EXPECT_EQ(trl_eloop_find_timer(log_timer, other), 1);
    EXPECT_EQ(trl_eloop_cancel_timer(log_timer, one), 0);
    EXPECT_EQ(trl_eloop->timers_deleted, 1);
    EXPECT_EQ(trl_eloop_find_timer(log_timer, one), 0);  // cancelled, not yet released
    EXPECT_EQ(trl_eloop_cancel_timer(stop_timer, one), 1);
    ASSERT_TRUE(run_bounded());
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "other"}));
    EXPECT_EQ(trl_eloop_find_timer(log_timer, one), 1);  // released by the last pass
    EXPECT_EQ(trl_eloop_find_timer(log_timer, nullptr), 1);

    ASSERT_EQ(trl_eloop_add_timer(0, 0, log_timer, one), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 0, log_timer, two), 0);
    // Null user data matches any timer with this callback, and cancelling does not stop at the
    // first match.
    EXPECT_EQ(trl_eloop_cancel_timer(log_timer, nullptr), 0);  // both
    EXPECT_EQ(trl_eloop->timers_deleted, 2);
    seen.clear();
    // Cancelled timers must neither fire nor keep the loop running, so this run ends without a
    // stop.
    ASSERT_TRUE(run_bounded());
    EXPECT_TRUE(seen.empty());
}

// The clock runs with real time plus an offset that a timer moves back 10 s.
std::atomic<int64_t> clock_offset{0};
void offset_clock(trl_timeval *now)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec + clock_offset.load();
    now->tv_usec = tv.tv_usec;
}
// Runs as a timer callback on the loop thread, so the clock jumps back while the other timer is
// still waiting.
void set_clock_back(void *) { clock_offset -= 10; }

TEST_F(Loop, ClockSetBackIsCompensated)
{
    // The offset keeps its value after a run of this test, so repeating the test needs it put back
    // to zero.
    clock_offset = 0;
    trl_eloop_set_clock(offset_clock);
    // steady_clock is not touched by the offset and measures how long the run really took.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(trl_eloop_add_timer(0, 200000, set_clock_back, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(1, 0, log_timer, const_cast<char *>("due")), 0);
    // After 0.2 s the clock drops by 10 s. A due time left as it was would then be 10.8 s away and
    // the run would last about 11 s, so the 5 s limit turns a missing correction into a failure.
    ASSERT_TRUE(run_bounded(std::chrono::seconds(5)));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(seen, std::vector<std::string>{"due"});
    // The lower bound catches a correction that goes too far and fires the timer early.
    EXPECT_GT(waited, 0.8);
    EXPECT_LT(waited, 3.0);  // about 1 s, not 11 s
}

}  // namespace
