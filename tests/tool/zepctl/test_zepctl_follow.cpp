// zepctl commands that last: check --wait to the end of a finished and of a
// failed check, watch printing each pushed notification once and in order,
// lock releasing the update lock when its command ends or is signalled, and
// a request that the agent never answers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "zepctl_fixture.h"

namespace {

using zctest::Json;
using zctest::kOdd;
using zctest::kOddHex;
using zctest::kOddJson;
using zctest::Sim;
using namespace std::chrono_literals;

// All three numbers are stored as JSON integers, and a comparison of two such objects ignores the
// order of their keys. There is no text key here, not even an empty one, because an extra key
// would make the object unequal to an event that carries no text.
Json progress(int first, int second, int third) { return {{"event", "progress"}, {"first", first}, {"second", second}, {"third", third}}; }

Json progress(int first, int second, int third, const std::string &text)
{
    // Starts from the event without text, so both forms share the same keys and differ only by
    // this one.
    Json j = progress(first, second, third);
    j["text"] = text;
    return j;
}

// The progress of one channel's download in zep-agent-sim (four steps), its
// position among the check's channels, ending with the completed text.
std::vector<Json> download(int position, Json completed)
{
    // For position 2 this gives (6, 25, 2), (6, 50, 2), (6, 75, 2), (6, 100, 2) and then the
    // completed event: five entries in the order they must arrive.
    std::vector<Json> events;
    for (int percent : {25, 50, 75, 100})
        events.push_back(progress(6, percent, position));
    events.push_back(std::move(completed));
    return events;
}

// One check run twice, plain and with --json. The sim options go to the agent and the channels to
// the zepctl command line. The end event is expected only in the JSON output; the plain run looks
// for just the first and the last progress event.
struct CheckRow {
    const char *name;
    std::vector<std::string> sim;
    std::vector<std::string> channels;
    int status;
    std::string plain;           // standard output without --json
    std::vector<Json> progress;  // the progress events before the end
    Json end;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of dumping the object.
void PrintTo(const CheckRow &row, std::ostream *os) { *os << row.name; }

std::vector<CheckRow> check_rows()
{
    // The full run for two channels has twelve events: the start, five for each channel, and the
    // final (12, 100, 0).
    std::vector<Json> two = {progress(5, 0, 0)};
    for (const auto &e : download(1, progress(7, 4, 0, "a")))
        two.push_back(e);
    for (const auto &e : download(2, progress(7, 4, 0, "b")))
        two.push_back(e);
    two.push_back(progress(12, 100, 0));
    return {
        {"downloaded", {}, {"a", "b"}, 0, "Checked downloaded\n", two,
         {{"event", "check"}, {"state", 12}, {"name", "Checked downloaded"}, {"result", "done"}}},
        {"nothing_to_download", {}, {}, 0, "Checked no downloads\n", {progress(5, 0, 0), progress(11, 0, 0)},
         {{"event", "check"}, {"state", 11}, {"name", "Checked no downloads"}, {"result", "done"}}},
        {"failed", {"--fail-check"}, {"a"}, 5, "Check failed\n", {progress(5, 0, 0), progress(13, 0, 0)},
         {{"event", "check"}, {"state", 13}, {"name", "Check failed"}, {"result", "failed"}}},
        // The state before the check is the one this check ends in: still followed to its end.
        {"failed_after_failed", {"--fail-check", "--comm-state", "13"}, {}, 5, "Check failed\n",
         {progress(5, 0, 0), progress(13, 0, 0)},
         {{"event", "check"}, {"state", 13}, {"name", "Check failed"}, {"result", "failed"}}},
    };
}

class CheckWait : public testing::TestWithParam<CheckRow> {};

TEST_P(CheckWait, Plain)
{
    const CheckRow &row = GetParam();
    // Each test has its own agent in a fresh folder, so no subscription or state is carried over
    // from another row.
    Sim sim(row.sim);
    std::vector<std::string> args{"check", "--wait"};
    args.insert(args.end(), row.channels.begin(), row.channels.end());
    const auto r = sim.run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    // The whole of standard output is compared, so a progress line that strayed there would fail
    // the test.
    EXPECT_EQ(r.out, row.plain);
    // Not a terminal: one line of progress each on standard error.
    const Json &last = row.progress.back();
    // For the downloaded row this is "progress 12 100 0", for the failed rows "progress 13 0 0".
    // What comes between the first and the last line is left to JsonLines, which compares the
    // whole sequence.
    const std::string last_line = "progress " + std::to_string(last["first"].get<int>()) + " " +
                                  std::to_string(last["second"].get<int>()) + " " +
                                  std::to_string(last["third"].get<int>()) + "\n";
    EXPECT_NE(r.err.find("progress 5 0 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(last_line), std::string::npos) << r.err;
}

TEST_P(CheckWait, JsonLines)
{
    const CheckRow &row = GetParam();
    Sim sim(row.sim);
    std::vector<std::string> args{"--json", "check", "--wait"};
    args.insert(args.end(), row.channels.begin(), row.channels.end());
    const auto r = sim.run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    // Nothing may appear on standard error even when the check fails: with --json the failure is
    // told by the end event and the exit status.
    EXPECT_EQ(r.err, "");
    std::vector<Json> expected = row.progress;
    expected.push_back(row.end);
    // Comparing whole vectors checks number, order and content at once, so a repeated or missing
    // event fails too.
    EXPECT_EQ(zctest::json_lines(r.out), expected) << r.out;
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Zepctl, CheckWait, testing::ValuesIn(check_rows()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZepctlWatch, EveryNotificationOnceAndInOrder)
{
    Sim sim;
    testutil::Subprocess watch(sim.zepctl({"--json", "watch", "--updates", kOdd, "--updates", "b", "--variable",
                                           "3", "--variable", "4", "--progress"}));
    // The watch is a separate process. Without this wait the changes below could happen before it
    // has registered, and their events would be missing from its output.
    ASSERT_TRUE(sim.wait_log("REGISTER_FOR_PROGRESS_NOTIFICATION")) << watch.err();
    // Variable 4 is set before 3, the reverse of the command line, so the output must follow the
    // order of the changes and not that of the options. Both subscriptions are made before the
    // check, which then covers them at positions 1 and 2.
    for (const auto &step : std::vector<std::vector<std::string>>{
             {"var", "set", "4", "v", "x"}, {"var", "set", "3", "v", "y"}, {"subscribe", kOdd}, {"subscribe", "b"}})
        ASSERT_EQ(sim.run(step).status, 0);
    ASSERT_TRUE(sim.check_done());

    // The name shows each stray byte as U+FFFD, which loses the original, so the hex key carries
    // the exact bytes. The events for "b" below have no such key.
    Json odd_update{{"event", "update"}, {"name", kOddJson}, {"name_hex", kOddHex}, {"value", 1}};
    Json odd_completed = progress(7, 4, 0, kOddJson);
    odd_completed["text_hex"] = kOddHex;
    std::vector<Json> expected = {{{"event", "variable"}, {"value", 4}},
                                  {{"event", "variable"}, {"value", 3}},
                                  progress(5, 0, 0)};
    const auto add = [&](std::vector<Json> events) { expected.insert(expected.end(), events.begin(), events.end()); };
    // The update event takes the last place of the download, so it is expected after the 100
    // percent step and before the (7, 4, 0) progress event. With the three events above, the list
    // ends up with sixteen.
    add(download(1, odd_update));
    expected.push_back(odd_completed);
    add(download(2, Json{{"event", "update"}, {"name", "b"}, {"value", 1}}));
    expected.push_back(progress(7, 4, 0, "b"));
    expected.push_back(progress(12, 100, 0));

    // Each line is flushed as it comes: all of them are out before the signal.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Stops as soon as enough lines are there or the time is up; a missing, extra or misplaced
    // line is then caught by the comparison at the end.
    while (zctest::json_lines(watch.out()).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(), 0) << watch.err();
    EXPECT_EQ(zctest::json_lines(watch.out()), expected) << watch.out();
}

TEST(ZepctlWatch, PlainLinesUntilTheAgentCloses)
{
    Sim sim;
    testutil::Subprocess watch(sim.zepctl({"watch", "--updates", "a", "--variable", "3"}));
    ASSERT_TRUE(sim.wait_log("REGISTER_FOR_CHANNEL_VARIABLE_CHANGE")) << watch.err();
    ASSERT_EQ(sim.run({"var", "set", "3", "v", "x"}).status, 0);
    ASSERT_EQ(sim.run({"subscribe", "a"}).status, 0);
    ASSERT_TRUE(sim.check_done());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The agent is stopped only once the update has been printed, so that the closing cannot
    // overtake it.
    while (watch.out().find("update a 1\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    sim.stop();
    // An agent that goes away ends the watch with status 3, unlike the 0 after SIGINT above.
    EXPECT_EQ(watch.wait(), 3) << watch.err();
    EXPECT_EQ(watch.out(), "variable 3\nupdate a 1\nclosed\n");
}

TEST(ZepctlLock, ExitsWithTheCommandsStatusAndUnlocks)
{
    Sim sim;
    const auto r = sim.run({"lock", "a", "1", "--", "sh", "-c", "echo held; exit 7"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "held\n");
    ASSERT_TRUE(sim.wait_log("lock 1 released")) << sim.log();
    // The release is known to be in the log by now. If the taking were missing, find would give
    // npos, the largest value, and the comparison would fail.
    EXPECT_LT(sim.log().find("lock 1 taken on a version 1"), sim.log().find("lock 1 released"));
}

TEST(ZepctlLock, JsonKeepsTheCommandsOutputOffStandardOutput)
{
    Sim sim;
    const auto r = sim.run({"--json", "lock", "a", "2", "--", "sh", "-c", "echo held"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "held\n");
    // The command's own output went to standard error, which leaves one JSON object here. The
    // outer parentheses keep the commas of the list from splitting the macro's arguments.
    EXPECT_EQ(zctest::json_lines(r.out),
              (std::vector<Json>{{{"name", "a"}, {"version", 2}, {"lock_id", 1}, {"status", 0}}}));
    EXPECT_TRUE(sim.wait_log("lock 1 released")) << sim.log();
}

TEST(ZepctlLock, ASignalEndsTheCommandAndStillUnlocks)
{
    Sim sim;
    testutil::Subprocess lock(sim.zepctl({"lock", "a", "1", "--", "sleep", "30"}));
    ASSERT_TRUE(sim.wait_log("lock 1 taken")) << lock.err();
    // The command may not have started yet: the signal is passed on either way.
    std::this_thread::sleep_for(100ms);
    lock.signal(SIGTERM);
    // The command would sleep for 30 seconds, so ending within 5 shows that the signal cut it
    // short. The status is 128 + 15 = 143.
    EXPECT_EQ(lock.wait(5s), 128 + SIGTERM) << lock.err();
    EXPECT_TRUE(sim.wait_log("lock 1 released")) << sim.log();
}

TEST(ZepctlLock, RefusedLockRunsNothing)
{
    testutil::TempDir dir;
    const std::string marker = dir.file("ran");
    const auto r = testutil::run(
        {testutil::bin("zepctl"), "-C", dir.file("none"), "lock", "a", "1", "--", "touch", marker});
    // No agent listens at that path, so the lock cannot be had and the marker file must not
    // appear.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(testutil::wait_for_path(marker, 10ms));
}

// An agent that answers the hello and then never again.
class SilentAgent {
public:
    explicit SilentAgent(const std::string &path) : fd_(testutil::unix_listen(path))
    {
        // Started in the body, when the members that serve() uses are already initialized.
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentAgent()
    {
        // The order matters: the flag is set first, the thread is joined next, and the descriptor
        // is closed last so that the thread never polls a number that is closed or already reused.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop look at the stop flag even when nobody connects.
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string length(4, '\0');
            if (testutil::read_exact(c, &length[0], 4)) {
                // The length is big-endian: the bytes 00 00 01 2c give 300.
                const uint32_t n = uint32_t(uint8_t(length[0])) << 24 | uint32_t(uint8_t(length[1])) << 16 |
                                   uint32_t(uint8_t(length[2])) << 8 | uint8_t(length[3]);
                std::string hello(n, '\0');
                std::string fields;
                testutil::put_blob(fields, "TRZEP-EXTAPI-3");
                testutil::put_u32(fields, 3);
                testutil::put_blob(fields, "silent");
                const std::string reply = testutil::frame(1010, fields);
                // The reply goes out only after the whole hello has been read; a length of 4096 or
                // more gets none.
                if (n < 4096 && testutil::read_exact(c, &hello[0], n))
                    testutil::write_all(c, reply.data(), reply.size());
            }
            testutil::read_all(c, 10s);  // takes the request, answers nothing
            close(c);
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ZepctlTimeout, NoAnswerWithinTheLimitIsFour)
{
    testutil::TempDir dir;
    SilentAgent agent(dir.file("api"));
    for (const bool json : {false, true}) {
        std::vector<std::string> argv{testutil::bin("zepctl"), "-C", dir.file("api"), "--timeout", "200", "state"};
        // Inserted right after the program name, ahead of the other options.
        if (json)
            argv.insert(argv.begin() + 1, "--json");
        // The bound: well past the limit, far below the agent's patience.
        const auto r = testutil::run(argv, {}, 5s);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("no answer from the agent within 200 ms"), std::string::npos) << r.err;
        // With --json the error is reported twice: as text on standard error and as one object on
        // standard output.
        if (json) {
            const auto lines = zctest::json_lines(r.out);
            ASSERT_EQ(lines.size(), 1u) << r.out;
            EXPECT_TRUE(lines[0]["error"]["name"].is_string());
        }
    }
}

}  // namespace
