// A burst of notifications written into the real pipe as fast as it takes
// them, with frames of many lengths (a few longer than a read) so that the
// 1024-byte reads end inside frames at every turn: each notification reaches
// its callback exactly once and in order, with the library's notification
// thread and from the caller's own poll() loop. Run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "ops_peer.h"

using clienttest::blob;
using clienttest::u32;
using testutil::frame;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 5000;

// Notification i: its number and a text whose length walks through every
// remainder of 97; every 700th is longer than three reads.
std::string text_of(int i)
{
    const size_t length = i % 700 == 0 ? 3100 : static_cast<size_t>(i % 97);
    return std::string(length, static_cast<char>('a' + i % 26));
}

struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> calls;
};

void on_progress(int32_t first, int32_t, int32_t, const char *text, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    std::lock_guard<std::mutex> guard(seen->mutex);
    seen->calls.emplace_back(first, text ? text : "<null>");
}

class Burst : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        const std::string path = dir.file("api.sock");
        peer = std::make_unique<opstest::OpsPeer>(path);
        peer->script({opstest::answer(clienttest::status_frame(0))});
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
        ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);
        for (int i = 0; i < kBurst; ++i) {
            const std::string one = frame(2021, u32(static_cast<uint32_t>(i)) + blob(text_of(i)));
            stream += one;
            boundaries.insert(stream.size());
        }
    }
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        clienttest::reset_settings();
    }
    // The agent: opens its end once the client reads, and writes the whole
    // burst as fast as the pipe takes it.
    void write_burst()
    {
        const std::string path = fifo.pipe_path(kName);
        int fd = -1;
        const auto deadline = Clock::now() + 10s;
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        testutil::write_all(fd, stream.data(), stream.size());
        writer_fd = fd;  // kept open: its close would end the channel
    }
    size_t seen_count()
    {
        std::lock_guard<std::mutex> guard(seen.mutex);
        return seen.calls.size();
    }
    void expect_every_notification_once_in_order(const std::string &log)
    {
        std::lock_guard<std::mutex> guard(seen.mutex);
        ASSERT_EQ(seen.calls.size(), static_cast<size_t>(kBurst));
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_EQ(seen.calls[static_cast<size_t>(i)].first, i);
            ASSERT_EQ(seen.calls[static_cast<size_t>(i)].second, text_of(i)) << i;
        }
        // How the reads fell: most of them ended inside a frame.
        static const std::regex read_line(" notification pipe: ([0-9]+) bytes received\n");
        size_t at = 0, reads = 0, inside = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), read_line), end; it != end; ++it) {
            at += std::stoul((*it)[1]);
            ++reads;
            inside += boundaries.count(at) == 0;
        }
        EXPECT_EQ(at, stream.size());
        EXPECT_GT(inside, reads / 2) << reads << " reads";
    }

    static constexpr char kName[] = "burst";
    testutil::FifoDir fifo;
    testutil::TempDir dir;
    std::unique_ptr<opstest::OpsPeer> peer;
    TRZEP_HANDLE handle = nullptr;
    std::string stream;
    std::set<size_t> boundaries;  // stream offsets where a frame ends
    Seen seen;
    int writer_fd = -1;
};

TEST_P(Burst, EveryNotificationOnceInOrder)
{
    clienttest::LogCapture log;
    const bool external = GetParam() == TRZEP_NOTIFY_EXTERNAL;
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, GetParam()), TRZEP_OK);
    // The pipe exists before the registration, as the agent makes it.
    ASSERT_EQ(mkfifo(fifo.pipe_path(kName).c_str(), 0600), 0);
    ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, on_progress, &seen), TRZEP_OK);
    std::thread agent([this] { write_burst(); });
    const auto deadline = Clock::now() + 30s;
    while (seen_count() < static_cast<size_t>(kBurst) && Clock::now() < deadline) {
        if (!external) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        pollfd p{TRZEP_GetNotificationFd(handle), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ASSERT_GE(TRZEP_ProcessNotifications(handle), 0);
        }
    }
    agent.join();
    expect_every_notification_once_in_order(log.text());
    TRZEP_Logoff(handle);
    handle = nullptr;
    if (writer_fd >= 0)
        close(writer_fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, Burst,
                         ::testing::Values(TRZEP_NOTIFY_THREAD, TRZEP_NOTIFY_EXTERNAL),
                         [](const auto &info) {
                             return std::string(info.param == TRZEP_NOTIFY_THREAD ? "Thread"
                                                                                  : "External");
                         });

}  // namespace
