// zepprogress against zep-agent-sim: the real binary and the real simulated
// agent over real sockets. The tool opens its handle, subscribes, asks for a
// check and follows the agent's progress records until a quiet second finds
// the check over; each row is (tool arguments, agent options, exact stdout,
// exit status).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using testutil::bin;
using clock_type = std::chrono::steady_clock;

void replace_all(std::string &text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A simulated agent on fresh sockets in `dir`, logging its requests.
class Sim {
public:
    Sim(const testutil::TempDir &dir, const std::vector<std::string> &options)
        : api(dir.file("api")), monitor(dir.file("mon")), process_(argv(dir, options))
    {
    }
    bool ready() const { return testutil::wait_for_path(api); }
    void kill() { process_.signal(SIGKILL); }
    // Request types in the order the agent received them, runs of statistics
    // requests folded into one (how many there are depends on timing).
    std::vector<int> requests() const
    {
        std::vector<int> types;
        const std::string log = process_.err();
        const std::regex line("request ([0-9]+) ");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
            const int type = std::stoi((*it)[1]);
            if (type != kStatistics || types.empty() || types.back() != kStatistics)
                types.push_back(type);
        }
        return types;
    }
    static constexpr int kStatistics = 92;

    const std::string api;
    const std::string monitor;

private:
    std::vector<std::string> argv(const testutil::TempDir &dir, const std::vector<std::string> &options) const
    {
        std::vector<std::string> v{bin("zep-agent-sim"), "--api", api, "--monitor", monitor, "--pipe-dir",
                                   dir.path(), "--log"};
        v.insert(v.end(), options.begin(), options.end());
        return v;
    }
    testutil::Subprocess process_;
};

constexpr int kHello = 10, kCheckNow = 21, kSubscribe = 30, kStats = Sim::kStatistics;

struct Row {
    const char *name;
    std::vector<std::string> args;  // "{api}", "{mon}" and "{dir}" stand for the agent's paths
    std::vector<std::string> sim;   // agent options; {"none"}: no agent at all
    std::string out;                // exact stdout
    int status;
    std::vector<int> requests;      // what the agent saw (statistics runs folded)
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

const std::string kDownloads =
    "Downloading base-system 25%\rDownloading base-system 50%\rDownloading base-system 75%\r"
    "Downloading base-system 100%\rCompleted downloading base-system\n"
    "Downloading applications 25%\rDownloading applications 50%\rDownloading applications 75%\r"
    "Downloading applications 100%\rCompleted downloading applications\n";
const std::string kSubscribing =
    "Subscribing to channel 'base-system'\nSubscribing to channel 'applications'\n";
const std::string kInitError = "Error initializing ZEP connection 4\n";

const std::vector<std::string> kTwo = {"-C", "{api}", "-m", "{mon}", "base-system", "applications"};

std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string> &rest)
{
    front.insert(front.end(), rest.begin(), rest.end());
    return front;
}

std::vector<Row> rows()
{
    const std::vector<int> two_flow = {kHello, kSubscribe, kSubscribe, kCheckNow, kStats};
    const std::vector<int> bare_flow = {kHello, kCheckNow, kStats};
    const std::vector<std::string> none = {"-C", "{api}", "-m", "{mon}"};
    const std::vector<std::string> one = {"-C", "{api}", "-m", "{mon}", "apps"};
    return {
        // The whole flow: two channels downloaded in command-line order.
        {"two_channels", kTwo, {}, kDownloads, 0, two_flow},
        {"two_channels_noisy",
         with({"-Q", "-Q"}, kTwo),
         {},
         kSubscribing + "Check for downloads\nConnecting to ZEP server\n" + kDownloads +
             "Download check done\nTimeout ZEP state Checked downloaded\n",
         0,
         two_flow},
        {"two_channels_level_2", with({"-Q"}, kTwo), {}, kSubscribing + "Check for downloads\n" + kDownloads +
             "Download check done\n", 0, two_flow},
        {"two_channels_quiet", with({"-q"}, kTwo), {}, "", 0, two_flow},

        // No channels: nothing subscribed, the check still asked for.
        {"no_channels", none, {}, "", 0, bare_flow},
        {"no_channels_noisy",
         with({"-Q", "-Q"}, none),
         {},
         "Check for downloads\nConnecting to ZEP server\nNothing to download\n"
         "Timeout ZEP state Checked no downloads\n",
         0,
         bare_flow},

        // Three quiet seconds of Connecting, counted at level 1.
        {"connecting_counted",
         one,
         {"--connect-steps", "3", "--download-steps", "2"},
         "Connecting (1)\rConnecting (2)\rConnecting (3)\r"
         "Downloading apps 50%\rDownloading apps 100%\rCompleted downloading apps\n",
         0,
         {kHello, kSubscribe, kCheckNow, kStats}},
        {"connecting_hidden_when_quiet", with({"-q"}, one), {"--connect-steps", "2"}, "", 0,
         {kHello, kSubscribe, kCheckNow, kStats}},

        // A failed check.
        {"check_failed", one, {"--fail-check"}, "Failed to get channels from server.\n", 0,
         {kHello, kSubscribe, kCheckNow, kStats}},
        {"check_failed_noisy",
         with({"-Q", "-Q"}, one),
         {"--fail-check"},
         "Subscribing to channel 'apps'\nCheck for downloads\nConnecting to ZEP server\n"
         "Failed to get channels from server.\nTimeout ZEP state Check failed\n",
         0,
         {kHello, kSubscribe, kCheckNow, kStats}},
        {"check_failed_level_2",
         with({"-Q"}, one),
         {"--fail-check"},
         "Subscribing to channel 'apps'\nCheck for downloads\nFailed to get channels from server.\n",
         0,
         {kHello, kSubscribe, kCheckNow, kStats}},

        // The API socket: the last -C counts.
        {"last_api_socket_counts",
         {"-Q", "-Q", "-C", "{dir}/nowhere", "-C", "{api}", "-m", "{mon}"},
         {},
         "Check for downloads\nConnecting to ZEP server\nNothing to download\n"
         "Timeout ZEP state Checked no downloads\n",
         0,
         bare_flow},
        // Two refused hellos, then a handle on the third attempt.
        {"third_hello_accepted", kTwo, {"--refuse-hello", "status", "--refuse-count", "2"}, kDownloads, 0,
         {kHello, kHello, kHello, kSubscribe, kSubscribe, kCheckNow, kStats}},

        // No handle: the message at level 0, exit 1, and nothing asked.
        {"no_agent", kTwo, {"none"}, kInitError, 1, {}},
        {"no_agent_quiet", with({"-q"}, kTwo), {"none"}, kInitError, 1, {}},
        {"no_agent_silenced", with({"-q", "-q"}, kTwo), {"none"}, "", 1, {}},
        {"wrong_api_socket", {"-C", "{dir}/nowhere", "-m", "{mon}", "apps"}, {}, kInitError, 1, {}},
        {"hello_refused_status", kTwo, {"--refuse-hello", "status"}, kInitError, 1, {kHello, kHello, kHello}},
        {"hello_refused_protocol", kTwo, {"--refuse-hello", "protocol"}, kInitError, 1, {kHello, kHello, kHello}},
        {"hello_unanswered", kTwo, {"--refuse-hello", "close"}, kInitError, 1, {kHello, kHello, kHello}},
    };
}

class Driver : public ::testing::TestWithParam<Row> {};

TEST_P(Driver, Row)
{
    const Row &row = GetParam();
    testutil::TempDir dir;
    const bool no_agent = row.sim == std::vector<std::string>{"none"};
    std::optional<Sim> sim;
    if (!no_agent) {
        sim.emplace(dir, row.sim);
        ASSERT_TRUE(sim->ready()) << "zep-agent-sim did not start";
    }
    std::vector<std::string> argv{bin("zepprogress")};
    for (std::string arg : row.args) {
        replace_all(arg, "{api}", dir.file("api"));
        replace_all(arg, "{mon}", dir.file("mon"));
        replace_all(arg, "{dir}", dir.path());
        argv.push_back(arg);
    }

    const auto start = clock_type::now();
    testutil::Subprocess tool(argv);
    const int status = tool.wait(60s);
    const auto took = clock_type::now() - start;

    EXPECT_EQ(status, row.status);
    EXPECT_EQ(tool.out(), row.out) << "got      " << testutil::hex(tool.out()) << "\nexpected "
                                   << testutil::hex(row.out);
    EXPECT_EQ(tool.err(), "") << "the library log stays silent";
    if (sim) {
        EXPECT_EQ(sim->requests(), row.requests) << sim->requests().size() << " request runs";
    }
    if (row.status == 1) {
        // Three attempts one second apart.
        EXPECT_GE(took, 1800ms);
        EXPECT_LT(took, 20s);
        EXPECT_NE(access(dir.file("mon").c_str(), F_OK), 0) << "no monitor socket without a handle";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Driver, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

// The agent goes away in the middle of the check: the next quiet second
// cannot ask it, and the monitoring ends with "What now?".
TEST(DriverAgentGone, AgentKilledWhileConnecting)
{
    testutil::TempDir dir;
    Sim sim(dir, {"--connect-steps", "5"});
    ASSERT_TRUE(sim.ready());
    testutil::Subprocess tool({bin("zepprogress"), "-Q", "-Q", "-C", sim.api, "-m", sim.monitor, "apps"});
    const auto deadline = clock_type::now() + 20s;
    while (tool.out().find("Connecting (1)\r") == std::string::npos && clock_type::now() < deadline)
        std::this_thread::sleep_for(10ms);
    sim.kill();
    EXPECT_EQ(tool.wait(20s), 0);
    EXPECT_EQ(tool.out(),
              "Subscribing to channel 'apps'\nCheck for downloads\nConnecting to ZEP server\n"
              "Connecting (1)\rWhat now?\n");
    EXPECT_EQ(tool.err(), "");
    EXPECT_NE(access(sim.monitor.c_str(), F_OK), 0) << "the monitor socket is removed when the loop ends";
}

// Without -C the handle goes to the agent's standard socket, not to one a
// test started elsewhere.
TEST(DriverApiSocket, WithoutOptionTheStandardSocketIsUsed)
{
    if (access("/var/opt/trevanic/trzep//run/api_socket_simplified", F_OK) == 0)
        GTEST_SKIP() << "an update agent runs on this machine";
    testutil::TempDir dir;
    Sim sim(dir, {});
    ASSERT_TRUE(sim.ready());
    const auto r = testutil::run({bin("zepprogress"), "-m", sim.monitor, "apps"}, {}, 30s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kInitError);
    EXPECT_EQ(sim.requests(), std::vector<int>{});
}

}  // namespace
