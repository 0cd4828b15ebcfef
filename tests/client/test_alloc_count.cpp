// Allocations per operation on a handle that has made one request: status,
// integer and statistics operations make at most one allocation and one free
// each, so that the request path cannot quietly grow new ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "client/zep_context.h"
#include "ops_peer.h"
#include "test_util.h"
#include "trzep/trzep.h"

using namespace opstest;
using testutil::frame;

namespace {

struct Case {
    const char *name;
    std::function<int(TRZEP_HANDLE)> call;
    std::string reply;
    int result;
};

const std::vector<Case> kCases = {
    {"statistics integer", [](TRZEP_HANDLE h) { return TRZEP_GetStatisticsInt(h, "zepcommstate"); },
     frame(1103, U(12)), 12},
    {"configuration integer",
     [](TRZEP_HANDLE h) { return TRZEP_GetConfigurationInt(h, "cfg"); }, frame(1101, U(7)), 7},
    {"status", [](TRZEP_HANDLE h) { return TRZEP_SubscribeForUpdate(h, "abc", 0); },
     frame(1000, U(0)), TRZEP_OK},
    {"status refused", [](TRZEP_HANDLE h) { return TRZEP_SubscribeForUpdate(h, "abc", 0); },
     frame(1000, U(5)), TRZEP_ERROR},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

constexpr int kCalls = 50;

class SteadyRequests : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!alloc_count::available)
            GTEST_SKIP() << "the sanitizer's allocator is not counted";
        ASSERT_TRUE(peer.listening());
        peer.script(std::vector<Step>(1 + kCalls, answer(GetParam().reply)));
        TRZEP_SetConfigOption("api_socket", socket.c_str(), socket.size());
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        ASSERT_EQ(TRZEP_Initialize("allocapp", "1.0", "alloc test", "1.01", &handle), TRZEP_OK);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        std::free(config_api_socket);
        config_api_socket = nullptr;
        use_trhub_transport = -1;
    }

    testutil::TempDir dir;
    testutil::FifoDir fifo;
    std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    TRZEP_HANDLE handle = nullptr;
};

TEST_P(SteadyRequests, AtMostOneAllocationAndOneFreePerCall)
{
    const Case &c = GetParam();
    ASSERT_EQ(c.call(handle), c.result);  // the first request sets the handle up
    alloc_count::Counts used;
    {
        alloc_count::Counting counting;
        for (int i = 0; i < kCalls; ++i)
            ASSERT_EQ(c.call(handle), c.result);
        used = counting.now();
    }
    const double per_call = static_cast<double>(used.allocations) / kCalls;
    RecordProperty("allocations_per_call", std::to_string(per_call));
    std::printf("%s: %.2f allocations, %.2f reallocations, %.2f frees per call\n", c.name,
                per_call, static_cast<double>(used.reallocations) / kCalls,
                static_cast<double>(used.frees) / kCalls);
    EXPECT_LE(used.allocations, kCalls);
    EXPECT_EQ(used.reallocations, 0);
    EXPECT_EQ(used.frees, used.allocations);  // nothing kept per call
}

// The library's own heap for one handle in the steady state: what opening it
// and one request left allocated on the calling thread (the process-wide
// things made by the first handle of a process excluded). Logging off gives
// it all back.
TEST(HandleHeap, OneHandleKeepsUnderTwoKilobytes)
{
    if (!alloc_count::available)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    testutil::TempDir dir;
    testutil::FifoDir fifo;
    const std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    ASSERT_TRUE(peer.listening());
    const int32_t socket_transport = 0;
    auto set_up = [&] {
        peer.script({answer(frame(1103, U(12)))});
        TRZEP_SetConfigOption("api_socket", socket.c_str(), socket.size());
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
    };
    auto open_and_use = [&](TRZEP_HANDLE *handle) {
        return TRZEP_Initialize("heapapp", "1.0", "heap test", "1.01", handle) == TRZEP_OK &&
               TRZEP_GetStatisticsInt(*handle, "zepcommstate") == 12;
    };
    TRZEP_HANDLE first = nullptr;
    set_up();
    ASSERT_TRUE(open_and_use(&first));
    TRZEP_Logoff(first);

    set_up();
    TRZEP_HANDLE handle = nullptr;
    alloc_count::Counts held, released;
    bool used = false;
    {
        alloc_count::Counting counting;
        used = open_and_use(&handle);
        held = counting.now();
    }
    {
        alloc_count::Counting counting;
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        released = counting.now();
    }
    ASSERT_TRUE(used);
    std::free(config_api_socket);
    config_api_socket = nullptr;
    use_trhub_transport = -1;
    std::printf("one handle holds %lld bytes of heap in %lld blocks\n",
                static_cast<long long>(held.live_bytes),
                static_cast<long long>(held.allocations - held.frees));
    EXPECT_GT(held.live_bytes, 0);
    EXPECT_LT(held.live_bytes, 2048);
    // Logging off also forgets the socket path set beforehand.
    EXPECT_LE(held.live_bytes + released.live_bytes, 0)
        << "logging off gives back what the handle held";
}

// A reply may carry a notification ahead of the answer; its callback may run
// an operation on the same handle while the first one's reply is still being
// walked. The nested operation must not take over the kept buffers.
int inner_result = 0;
TRZEP_HANDLE inner_handle = nullptr;
void run_inner_operation(int32_t, void *)
{
    inner_result = TRZEP_GetStatisticsInt(inner_handle, "inner");
}

TEST(NestedOperation, ACallbackOperationLeavesTheOuterReplyWhole)
{
    testutil::TempDir dir;
    testutil::FifoDir fifo;
    const std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    ASSERT_TRUE(peer.listening());
    peer.script({answer(frame(2060, U(5)) + frame(1103, U(12))), answer(frame(1103, U(99))),
                 answer(frame(1103, U(13)))});
    TRZEP_SetConfigOption("api_socket", socket.c_str(), socket.size());
    const int32_t socket_transport = 0;
    TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(TRZEP_Initialize("nestapp", "1.0", "nest test", "1.01", &handle), TRZEP_OK);
    inner_handle = handle;
    handle->variable_callback = run_inner_operation;

    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "outer"), 12);
    EXPECT_EQ(inner_result, 99);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "after"), 13);  // the kept buffers are free again
    TRZEP_Logoff(handle);
    std::free(config_api_socket);
    config_api_socket = nullptr;
    use_trhub_transport = -1;
    ASSERT_TRUE(peer.wait_connections(1));
    const std::vector<std::string> sent = peer.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], frame(92, B("inner")));
}

INSTANTIATE_TEST_SUITE_P(Operations, SteadyRequests, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

}  // namespace
