// A pass takes only the locks of the lists it has work in: with nothing
// posted and no signal handler removed, a pass that dispatches a ready
// descriptor never waits for another thread holding the signal or the event
// lock.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eloop_test_util.h"

namespace {

using namespace eloop_test;

// Holds the given loop locks on a thread of its own until released, or for
// at most `limit`.
class LockHolder {
public:
    LockHolder(std::initializer_list<int> locks, std::chrono::milliseconds limit)
        : locks_(locks), thread_([this, limit] {
              for (int lock : locks_)
                  trl_eloop_lock(lock);
              std::unique_lock<std::mutex> guard(mutex_);
              held_ = true;
              cv_.notify_all();
              cv_.wait_for(guard, limit, [this] { return release_; });
              held_ = false;
              for (int lock : locks_)
                  trl_eloop_unlock(lock);
          })
    {
        std::unique_lock<std::mutex> guard(mutex_);
        cv_.wait_for(guard, std::chrono::seconds(10), [this] { return held_; });
    }
    ~LockHolder()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool holding()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return held_;
    }

private:
    std::vector<int> locks_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool release_ = false;
    std::thread thread_;
};

TEST_F(Loop, APassWithAReadyDescriptorLeavesTheSignalAndEventLocksAlone)
{
    Pipe p;
    ASSERT_TRUE(p.put());
    ASSERT_EQ(trl_eloop_add_fd(p.r, log_and_stop, const_cast<char *>("a")), 0);
    ASSERT_EQ(trl_eloop_enable_fd(p.r, TRL_FD_READ), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, [](const void *, void *) {}, nullptr), 0);
    ASSERT_NE(trl_eloop_add_event_handler("e", EventLog::handler, nullptr), nullptr);
    run_bounded();  // the first pass only waits; the second dispatches and stops
    ASSERT_EQ(seen.size(), 1u);

    LockHolder holder({TRL_LOCK_SIGNALS, TRL_LOCK_EVENTS}, std::chrono::seconds(5));
    ASSERT_TRUE(holder.holding());
    EXPECT_TRUE(run_bounded());
    EXPECT_TRUE(holder.holding()) << "the run waited for a lock it had no use for";
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
