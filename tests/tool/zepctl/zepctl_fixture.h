// zepctl against zep-agent-sim: a simulated agent in a fresh folder, the real
// zepctl run against it, and its JSON output parsed.
#ifndef ZEPCTL_TEST_FIXTURE_H
#define ZEPCTL_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace zctest {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A text with every kind of byte an agent may send: quotes, a backslash,
// control characters and bytes that are no UTF-8.
inline const std::string kOdd = "q\"uo\\te\x01\x1f\xff\xfe end";
// How zepctl shows it on a plain line (control characters as \xHH).
inline const std::string kOddPlain = "q\"uo\\te\\x01\\x1f\xff\xfe end";
// In a JSON string: each stray byte as U+FFFD; and the exact bytes in hex.
inline const std::string kOddJson = "q\"uo\\te\x01\x1f\xEF\xBF\xBD\xEF\xBF\xBD end";
inline const std::string kOddHex = "7122756f5c7465011ffffe20656e64";

class Sim {
public:
    explicit Sim(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> argv{testutil::bin("zep-agent-sim"), "--api", api(), "--pipe-dir", dir_.path(),
                                      "--download-dir", "/dl", "--step-ms", "5", "--log"};
        argv.insert(argv.end(), options.begin(), options.end());
        proc_ = std::make_unique<testutil::Subprocess>(argv);
        const int probe = testutil::unix_connect_retry(api());
        EXPECT_GE(probe, 0) << proc_->err();
        if (probe >= 0)
            close(probe);
    }
    ~Sim()
    {
        proc_->signal(SIGTERM);
        proc_->wait();
    }
    std::string api() const { return dir_.file("api"); }
    const std::string &dir() const { return dir_.path(); }
    std::string log() const { return proc_->err(); }
    void stop()
    {
        proc_->signal(SIGTERM);
        EXPECT_EQ(proc_->wait(), 0) << proc_->err();
    }

    // zepctl against this agent, with its notification pipes in its folder.
    std::vector<std::string> zepctl(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{testutil::bin("zepctl"), "-C", api(), "--notify-dir", dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    testutil::RunResult run(const std::vector<std::string> &args,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return testutil::run(zepctl(args), {}, limit);
    }
    // Polls until the agent's log holds `text`; false after `limit`.
    bool wait_log(const std::string &text, std::chrono::milliseconds limit = 10s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Asks for a check and waits (bounded) until the agent reports it over.
    bool check_done() const
    {
        if (run({"check"}).status != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string state = run({"state"}).out;
            if (state == "12 Checked downloaded\n" || state == "11 Checked no downloads\n")
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    testutil::TempDir dir_;
    std::unique_ptr<testutil::Subprocess> proc_;
};

// One JSON object a line; a line that is not JSON fails the test.
inline std::vector<Json> json_lines(const std::string &out)
{
    std::vector<Json> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        try {
            lines.push_back(Json::parse(line));
        } catch (const Json::exception &e) {
            ADD_FAILURE() << "not JSON: '" << line << "': " << e.what();
        }
    }
    return lines;
}

}  // namespace zctest

#endif
