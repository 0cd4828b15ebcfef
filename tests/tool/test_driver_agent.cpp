// zepprogress against a scripted agent: the exact requests the tool sends,
// and how each communication state a quiet second reads steers the monitor,
// including the states and failures zep-agent-sim never reports. Each row is
// (tool arguments, statistic answers, exact stdout); every run exits 0, and
// the agent sees the hello, the subscriptions in command-line order, the
// check and one statistics request per quiet second, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_util.h"
#include "zp_agent.h"

namespace {

using namespace std::chrono_literals;
using testutil::bin;
using zpagent::kHangUp;

struct Row {
    std::string name;
    std::vector<std::string> flags;     // before -C and -m
    std::vector<std::string> channels;  // after them
    std::vector<int64_t> states;        // answers to "zepcommstate", in turn
    std::string out;                    // exact stdout
    uint32_t status = 0;                // of the replies to subscriptions and the check
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

const std::string kCheck = "Check for downloads\n";
const std::string kWhatNow = "What now?\n";
const std::vector<std::string> kNoisy = {"-Q", "-Q"};
const std::vector<std::string> kTwo = {"base-system", "applications"};

// Statistic answers up to the one that ends the loop: one request each.
size_t polls(const Row &row) { return row.states.size(); }

std::vector<Row> rows()
{
    std::vector<Row> r = {
        {"checked_downloaded",
         kNoisy,
         kTwo,
         {12},
         "Subscribing to channel 'base-system'\nSubscribing to channel 'applications'\n" + kCheck +
             "Timeout ZEP state Checked downloaded\n"},
        {"checked_no_downloads", kNoisy, {}, {11}, kCheck + "Timeout ZEP state Checked no downloads\n"},
        {"check_failed", kNoisy, {"apps"}, {13}, "Subscribing to channel 'apps'\n" + kCheck +
             "Timeout ZEP state Check failed\n"},
        // The ending lines are at level 3.
        {"ending_hidden_at_level_2", {"-Q"}, {"apps"}, {12}, "Subscribing to channel 'apps'\n" + kCheck},
        {"what_now_hidden_at_level_2", {"-Q"}, {}, {9}, kCheck},
        {"ending_at_default_threshold", {}, kTwo, {12}, ""},

        // Downloading and Download Completed keep the loop going silently.
        {"downloading_then_done", {}, {"apps"}, {6, 7, 6, 11}, ""},
        {"downloading_then_done_noisy", kNoisy, {}, {6, 7, 6, 11},
         kCheck + "Timeout ZEP state Checked no downloads\n"},
        // The count of Connecting seconds is never reset.
        {"connecting_count_kept", {}, {"apps"}, {5, 6, 5, 7, 5, 12},
         "Connecting (1)\rConnecting (2)\rConnecting (3)\r"},
        {"connecting_then_unexpected", kNoisy, {}, {5, 5, 0}, kCheck + "Connecting (1)\rConnecting (2)\r" + kWhatNow},
        {"connecting_silenced", {"-q"}, {}, {5, 12}, ""},

        // The agent cannot be asked: the request fails.
        {"agent_hangs_up", kNoisy, {}, {kHangUp}, kCheck + kWhatNow},
        {"agent_hangs_up_while_downloading", kNoisy, {}, {6, kHangUp}, kCheck + kWhatNow},

        // Refused subscriptions and check do not stop the tool.
        {"requests_refused",
         kNoisy,
         kTwo,
         {12},
         "Subscribing to channel 'base-system'\nSubscribing to channel 'applications'\n" + kCheck +
             "Timeout ZEP state Checked downloaded\n",
         5},
    };
    // Every state that is neither connecting, downloading nor an ending.
    for (int64_t state : {0, 1, 2, 3, 4, 8, 9, 10, 14, 15, -1, 0x7fffffff}) {
        const std::string name = (state < 0 ? "state_minus_" : "state_") + std::to_string(state < 0 ? -state : state);
        r.push_back({name, kNoisy, {}, {state}, kCheck + kWhatNow});
    }
    return r;
}

class DriverAgent : public ::testing::TestWithParam<Row> {};

TEST_P(DriverAgent, Row)
{
    const Row &row = GetParam();
    testutil::TempDir dir;
    const std::string api = dir.file("api");
    const std::string mon = dir.file("mon");
    zpagent::Agent agent(api, row.states, row.status);
    ASSERT_TRUE(agent.listening());

    std::vector<std::string> argv{bin("zepprogress")};
    argv.insert(argv.end(), row.flags.begin(), row.flags.end());
    for (const char *arg : {"-C", api.c_str(), "-m", mon.c_str()})
        argv.push_back(arg);
    argv.insert(argv.end(), row.channels.begin(), row.channels.end());
    const auto r = testutil::run(argv, {}, 60s);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out) << "got      " << testutil::hex(r.out) << "\nexpected " << testutil::hex(row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(access(mon.c_str(), F_OK), 0) << "the monitor socket is removed when the loop ends";

    std::vector<std::string> expected{
        zpagent::hello_request("zepprogress", "1.00", "Trevanic Zepline Progress Monitor", "1.01")};
    for (const auto &channel : row.channels)
        expected.push_back(zpagent::subscribe_request(channel, 0));
    expected.push_back(zpagent::check_now_request());
    for (size_t i = 0; i < polls(row); ++i)
        expected.push_back(zpagent::statistics_request("zepcommstate"));
    const auto got = agent.requests();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(testutil::hex(got[i]), testutil::hex(expected[i])) << "request " << i;
    EXPECT_EQ(agent.connections(), 1) << "one handle, one connection";
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverAgent, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
