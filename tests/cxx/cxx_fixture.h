// Helpers shared by the tests of the C++ interface: Options for a test
// socket, a zep-agent-sim that can be stopped and started again on the same
// socket and pipe folder, and a thread-safe record of what callables saw.
#ifndef TRZEP_TESTS_CXX_FIXTURE_H
#define TRZEP_TESTS_CXX_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/zep_log.h"
#include "test_util.h"
#include "trzep/trzep.hpp"

namespace cxxtest {

// A handle on `socket` whose notification pipe is in `pipes`.
inline trzep::Options options_for(const std::string &socket, const std::string &pipes,
                                  const std::string &app = "cxxapp")
{
    trzep::Options o;
    o.api_socket = socket;
    o.notify_dir = pipes;
    o.app_name = app;
    o.app_version = "1.0";
    o.app_description = "C++ interface test";
    o.transport = trzep::Transport::socket;
    return o;
}

// The library's log is silent again (as before any destination was chosen)
// once the object goes: a log-off sends it to standard error.
struct QuietLog {
    ~QuietLog() { hlog = nullptr; }
};

// A zep-agent-sim on "api" in a fresh folder, its pipes in another, which
// options() names to the library.
class Sim {
public:
    explicit Sim(std::vector<std::string> args = {}) : args_(std::move(args)) { start(); }
    ~Sim()
    {
        if (proc_)
            stop();
    }
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    void start()
    {
        std::vector<std::string> argv = {testutil::bin("zep-agent-sim"), "--api", api(),
                                         "--pipe-dir", pipes_.path(), "--step-ms", "5"};
        argv.insert(argv.end(), args_.begin(), args_.end());
        proc_ = std::make_unique<testutil::Subprocess>(argv);
        // The simulator counts its clients: the probe's session must be gone
        // before the test's opens. It closes its end once it sees ours go.
        const int probe = testutil::unix_connect_retry(api());
        ASSERT_GE(probe, 0) << proc_->err();
        shutdown(probe, SHUT_WR);
        EXPECT_EQ(testutil::read_all(probe), "");
        close(probe);
    }
    void stop()
    {
        proc_->signal(SIGTERM);
        EXPECT_EQ(proc_->wait(), 0) << proc_->err();
        proc_.reset();
        unlink(api().c_str());
    }
    std::string api() const { return dir_.file("api"); }
    trzep::Options options(const std::string &app = "cxxsim") const
    {
        return options_for(api(), pipes_.path(), app);
    }

private:
    std::vector<std::string> args_;
    testutil::TempDir dir_;
    testutil::TempDir pipes_;
    std::unique_ptr<testutil::Subprocess> proc_;
};

// What callables saw, one line each ("progress 6 100 1 -"), from any thread.
class Seen {
public:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // Waits until a line equal to `line` was seen; false after `limit`.
    bool wait_for(const std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] {
            for (const auto &l : lines_)
                if (l == line)
                    return true;
            return false;
        });
    }
    bool wait_count(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

inline std::string progress_line(const trzep::Progress &p)
{
    return "progress " + std::to_string(p.first) + " " + std::to_string(p.second) + " " +
           std::to_string(p.third) + " " + (p.text ? *p.text : "-");
}

}  // namespace cxxtest

#endif
