// The monitor socket against peers that misbehave: records with every kind
// of bad length, names without their NUL, peers that connect and send
// nothing, thousands of connections, and a storm of signals while records
// arrive. The loop runs in process on its own thread; the test plays the
// update agent.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "tool/zp_console.h"
#include "tool/zp_monitor.h"
#include "tool/zp_record.h"
#include "zp_records.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The monitor loop on a thread of its own, with stdout and stderr captured
// and the print threshold at 3 (every record line shown).
class LiveMonitor {
public:
    LiveMonitor() : path_(dir_.file("mon"))
    {
        set_print_threshold(3);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        thread_ = std::thread([this] { result_ = monitor_loop(path_.c_str(), tick, this); });
        loop_thread_ = thread_.native_handle();
        testutil::wait_for_path(path_);
    }
    ~LiveMonitor()
    {
        if (thread_.joinable())
            stop();
        set_print_threshold(1);
    }
    LiveMonitor(const LiveMonitor &) = delete;
    LiveMonitor &operator=(const LiveMonitor &) = delete;

    const std::string &path() const { return path_; }
    pthread_t loop_thread() const { return loop_thread_; }

    // Ends the loop at its next quiet second and collects its output.
    void stop()
    {
        stop_ = true;
        thread_.join();
        std::fflush(stdout);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    int result() const { return result_; }

private:
    static int tick(void *self) { return static_cast<LiveMonitor *>(self)->stop_.load() ? 1 : 0; }

    testutil::TempDir dir_;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    pthread_t loop_thread_{};
    int result_ = -1;
    std::string out_, err_;
};

// True when the monitor closes the connection within `limit`. A monitor
// that refuses a record closes with bytes unread, which resets ours.
bool wait_closed(int fd, std::chrono::milliseconds limit = 10s)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(limit.count())) != 1)
        return false;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// One connection: the bytes, the end of our side, then the monitor's close.
// A write cut short by that close is no failure.
bool push(const std::string &path, const std::string &bytes)
{
    const int fd = testutil::unix_connect_retry(path);
    if (fd < 0)
        return false;
    if (!bytes.empty() && !testutil::write_all(fd, bytes.data(), bytes.size()) &&
        errno != EPIPE && errno != ECONNRESET) {
        close(fd);
        return false;
    }
    shutdown(fd, SHUT_WR);
    const bool ok = wait_closed(fd);
    close(fd);
    return ok;
}

std::string word(int32_t value)
{
    std::string out;
    zprec::put(out, value);
    return out;
}

std::string without_nul(std::string record)
{
    record.pop_back();
    return zprec::with_length(record, static_cast<int32_t>(record.size()));
}

size_t open_descriptors()
{
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

const std::string kBad = "Msg reading failed: Bad message\n";
const std::string kTooLong = "Msg reading failed: Message too long\n";

struct Row {
    const char *name;
    std::string bytes;
    std::string out;  // what the monitor prints for it
    std::string err;  // what it reports on standard error
};

std::vector<Row> rows()
{
    const std::string biggest_name(zp_record_max - 21, 'n');
    return {
        {"length 0", zprec::with_length(zprec::completed("x"), 0), "", kBad},
        {"length 4", zprec::with_length(zprec::completed("x"), 4), "", kBad},
        {"length 11", zprec::with_length(zprec::completed("x"), 11), "", kBad},
        {"length -1", zprec::with_length(zprec::completed("x"), -1), "", kBad},
        {"length INT32_MIN", zprec::with_length(zprec::completed("x"), INT32_MIN), "", kBad},
        {"length 0x7FFFFFFF", zprec::with_length(zprec::completed("x"), INT32_MAX), "", kTooLong},
        {"length one above the largest", zprec::with_length(zprec::completed("x"), zp_record_max + 1),
         "", kTooLong},
        {"largest record", zprec::completed(biggest_name), "Completed downloading " + biggest_name + "\n",
         ""},
        {"kind 1 without room for a name", word(20) + word(0) + word(1) + word(0) + word(0), "", kBad},
        {"kind 1 with an empty name", word(21) + word(0) + word(1) + word(0) + word(0) + '\0',
         "Completed downloading \n", ""},
        {"kind 3 without room for a name", zprec::with_length(zprec::state(9, "x"), 40), "", kBad},
        {"kind 1 name without NUL", without_nul(zprec::completed("abc")), "", kBad},
        {"kind 3 name without NUL", without_nul(zprec::state(9, "abc")), "", kBad},
        {"length beyond what is sent, then closed",
         zprec::with_length(without_nul(zprec::completed("ab")), 64),
         "Completed downloading ab\n", ""},
        {"cut length word", word(21).substr(0, 2), "", "Len reading failed: Bad message\n"},
        {"nothing, then closed", "", "", ""},
        {"unknown kind", zprec::state_with({}, "x", 7), "", ""},
        {"name with printf directives", zprec::completed("%s%n%x"),
         "Completed downloading %s%n%x\n", ""},
    };
}

// Every bad record is refused with its own report, and the monitor serves
// the next connection each time.
TEST(MonitorHostile, BadRecordsAreRefusedAndTheMonitorGoesOn)
{
    const std::vector<Row> table = rows();
    std::string out, err;
    {
        LiveMonitor monitor;
        for (const Row &row : table) {
            EXPECT_TRUE(push(monitor.path(), row.bytes)) << row.name;
            const std::string marker = std::string("after ") + row.name;
            EXPECT_TRUE(push(monitor.path(), zprec::completed(marker))) << row.name;
            out += row.out + "Completed downloading " + marker + "\n";
            err += row.err;
        }
        monitor.stop();
        EXPECT_EQ(monitor.result(), 0);
        EXPECT_EQ(monitor.out(), out);
        EXPECT_EQ(monitor.err(), err);
    }
}

// Peers that connect and stay mute (before or inside the length word) are
// dropped after the connection's time limit; the record behind them is
// served, and nothing is left open.
TEST(MonitorHostile, MutePeersAreDroppedOneAfterTheOther)
{
    const size_t before = open_descriptors();
    {
        LiveMonitor monitor;
        // Timed from before the first connection: the monitor may start on a
        // mute peer's time limit while the others still connect.
        const auto start = clock_type::now();
        std::vector<int> mute;
        for (int i = 0; i < 3; ++i)
            mute.push_back(testutil::unix_connect_retry(monitor.path()));
        const std::string two = word(21).substr(0, 2);
        ASSERT_TRUE(testutil::write_all(mute[2], two.data(), two.size()));
        EXPECT_TRUE(push(monitor.path(), zprec::completed("behind")));
        const double waited = std::chrono::duration<double>(clock_type::now() - start).count();
        EXPECT_GE(waited, 2.5) << "each mute peer gets its time limit";
        EXPECT_LT(waited, 10.0);
        for (int fd : mute) {
            EXPECT_TRUE(wait_closed(fd, 1ms));
            close(fd);
        }
        monitor.stop();
        EXPECT_EQ(monitor.out(), "Completed downloading behind\n");
        EXPECT_EQ(monitor.err(),
                  "Len reading failed: Connection timed out\n"
                  "Len reading failed: Connection timed out\n"
                  "Len reading failed: Connection timed out\n");
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Thousands of connections from several peers at once: every record is
// printed once, connections that close at once print nothing, and no
// descriptor is left behind.
TEST(MonitorHostile, ThousandsOfConnections)
{
    constexpr int kPeers = 4, kRecordsEach = 500, kEmptyEach = 250;
    const size_t before = open_descriptors();
    LiveMonitor monitor;
    std::atomic<int> failures{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
        peers.emplace_back([&, p] {
            for (int i = 0; i < kRecordsEach; ++i) {
                // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
                // on a text literal + std::string&&.
                std::string name("p");
                name.append(std::to_string(p)).append("-").append(std::to_string(i));
                if (!push(monitor.path(), zprec::completed(name)))
                    ++failures;
                if (i < kEmptyEach) {
                    const int fd = testutil::unix_connect_retry(monitor.path());
                    if (fd < 0)
                        ++failures;
                    else
                        close(fd);
                }
            }
        });
    }
    for (auto &t : peers)
        t.join();
    monitor.stop();
    EXPECT_EQ(failures.load(), 0);
    std::istringstream lines(monitor.out());
    std::set<std::string> seen;
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        seen.insert(line);
    EXPECT_EQ(count, size_t{kPeers * kRecordsEach});
    EXPECT_EQ(seen.size(), size_t{kPeers * kRecordsEach});
    EXPECT_EQ(seen.count("Completed downloading p3-499"), 1u);
    EXPECT_EQ(monitor.err(), "");
    EXPECT_EQ(open_descriptors(), before);
}

void on_signal(int) {}

// A storm of signals (handler without SA_RESTART) at the loop's thread
// while records arrive in slow pieces: interrupted waits in select are
// reported and the loop goes on; interrupted reads of a record are resumed,
// so every record comes out whole.
TEST(MonitorHostile, SignalStormWhileRecordsArriveInPieces)
{
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    {
        LiveMonitor monitor;
        std::atomic<bool> storming{true};
        std::atomic<int> sent{0};
        std::thread storm([&] {
            while (storming) {
                pthread_kill(monitor.loop_thread(), SIGUSR1);
                ++sent;
                std::this_thread::sleep_for(200us);
            }
        });
        for (int r = 0; r < 5; ++r) {
            const std::string record = zprec::completed("slow-" + std::to_string(r));
            const int fd = testutil::unix_connect_retry(monitor.path());
            ASSERT_GE(fd, 0);
            for (char byte : record) {
                ASSERT_TRUE(testutil::write_all(fd, &byte, 1));
                std::this_thread::sleep_for(2ms);
            }
            shutdown(fd, SHUT_WR);
            EXPECT_TRUE(wait_closed(fd));
            close(fd);
        }
        storming = false;
        storm.join();
        monitor.stop();
        EXPECT_GT(sent.load(), 100);
        EXPECT_EQ(monitor.out(),
                  "Completed downloading slow-0\nCompleted downloading slow-1\n"
                  "Completed downloading slow-2\nCompleted downloading slow-3\n"
                  "Completed downloading slow-4\n");
        std::istringstream lines(monitor.err());
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line, "select(): Interrupted system call");
    }
    sigaction(SIGUSR1, &saved, nullptr);
}

int stop_at_once(void *) { return 1; }

// In a process that already holds a select set's worth of descriptors the
// monitor socket would land above 1023, where select cannot watch it: the
// set-up refuses it with EMFILE, as when no descriptor is left at all,
// instead of writing past the set.
TEST(MonitorHostileDeathTest, SocketAboveTheSelectRangeIsRefused)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const testutil::DescriptorLimit limit(FD_SETSIZE + 16);
    if (!limit.enough())
        GTEST_SKIP() << limit.reason();
    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    EXPECT_EXIT(
        {
            int fd = dup(2);
            while (fd >= 0 && fd < FD_SETSIZE + 10)
                fd = dup(2);
            if (fd < 0) {
                std::fprintf(stderr, "dup: %s", std::strerror(errno));
                std::_Exit(1);
            }
            std::fflush(stdout);
            testing::internal::CaptureStdout();
            const int opened = open_monitor_socket(path.c_str());
            const int looped = monitor_loop(path.c_str(), stop_at_once, nullptr);
            std::fflush(stdout);
            const std::string out = testing::internal::GetCapturedStdout();
            std::fprintf(stderr, "%d %d [%s]", opened, looped, out.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "^-24 -24 \\[Unable to allocate socket\n"
        "Unable to allocate socket\n\\]$");
}

}  // namespace
