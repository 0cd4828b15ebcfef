// The loop's steady state allocates nothing: work items and their queue
// nodes are reused from pass to pass, timer blocks from round to round.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_count.h"
#include "eloop_test_util.h"

namespace {

using namespace eloop_test;

struct ReadyCount {
    int calls = 0;
    int stop_at = 0;
};

int count_and_stop(uint32_t, int32_t, void *user_data)
{
    auto *count = static_cast<ReadyCount *>(user_data);
    if (++count->calls == count->stop_at)
        trl_eloop_stop();
    return 0;
}

int timers_fired = 0;
void count_timer(void *) { ++timers_fired; }

struct SteadyLoop : Loop {
    void SetUp() override
    {
        Loop::SetUp();
        if (!alloc_count::available)
            GTEST_SKIP() << "the sanitizer's allocator is not counted";
    }
};

TEST_F(SteadyLoop, PassesWithReadyDescriptorsAllocateNothing)
{
    std::vector<Pipe> pipes(3);
    ReadyCount count;
    for (const Pipe &p : pipes) {
        ASSERT_TRUE(p.put());
        ASSERT_EQ(trl_eloop_add_fd(p.r, count_and_stop, &count), 0);
        ASSERT_EQ(trl_eloop_enable_fd(p.r, TRL_FD_READ), 0);
    }
    count.stop_at = 3 * 2;  // two passes to set up the reused items
    ASSERT_TRUE(run_bounded());
    ASSERT_EQ(count.calls, 6);

    count.stop_at = 6 + 3 * 50;
    alloc_count::Counts used;
    {
        Watchdog dog;  // made outside the count: starting its thread allocates
        {
            alloc_count::Counting counting;
            trl_eloop_run();
            used = counting.now();
        }
        ASSERT_FALSE(dog.fired());
    }
    EXPECT_EQ(count.calls, 6 + 150);
    EXPECT_EQ(used.allocations, 0);
    EXPECT_EQ(used.reallocations, 0);
    EXPECT_EQ(used.frees, 0);
}

TEST_F(SteadyLoop, TimersReuseTheBlocksOfTheRoundBefore)
{
    constexpr int kTimers = 1000;
    for (int round = 0; round < 2; ++round) {
        timers_fired = 0;
        alloc_count::Counts used;
        {
            alloc_count::Counting counting;
            for (int i = 0; i < kTimers; ++i)
                ASSERT_EQ(trl_eloop_add_timer(0, 0, count_timer, nullptr), 0);
            EXPECT_EQ(trl_eloop_run(), 0);  // all due: fired in one pass, then nothing is left
            used = counting.now();
        }
        EXPECT_EQ(timers_fired, kTimers);
        EXPECT_EQ(trl_list_count(trl_eloop->timers), 0);
        if (round == 0) {
            // Blocks for the timers and their work items, all kept.
            EXPECT_GE(used.allocations, 2 * kTimers);
            EXPECT_EQ(used.frees, 0);
        } else {
            EXPECT_EQ(used.allocations, 0) << "round " << round;
            EXPECT_EQ(used.frees, 0) << "round " << round;
        }
    }
}

}  // namespace
