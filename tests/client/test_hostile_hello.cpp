// The hello handshake against an agent that answers badly, and agents that
// never answer at all. The library has no time limit on the agent: a silent
// agent keeps the caller waiting for ever. Those cases run in a child (this
// test program run again on a helper test) that is killed once it has been
// seen waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client/zep_open.h"
#include "client_fixture.h"

using clienttest::blob;
using clienttest::hello_reply;
using clienttest::status_frame;
using clienttest::u32;
using testutil::frame;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

using namespace std::chrono_literals;

const char kName[] = "hostile-hello";

std::string our_hello() { return clienttest::hello_request(kName, "1", "d", "1"); }

void use_socket(const std::string &path)
{
    const int32_t socket_only = 0;
    TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
    TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
    // An attempt alone does not default the paths.
    if (config_zep_socket == nullptr)
        config_zep_socket = strdup("/var/opt/trevanic/trzep//run/trzep_socket");
}

struct HelloCase {
    std::string name;
    std::vector<std::string> pieces;
    bool close;
    int result;  // of one initialization attempt
};

// Shown by name in test listings.
void PrintTo(const HelloCase &c, std::ostream *os) { *os << c.name; }

std::vector<HelloCase> hello_cases()
{
    const std::string welcome = hello_reply();
    std::vector<HelloCase> all;
    std::vector<std::string> bytes;
    for (char c : welcome)
        bytes.emplace_back(1, c);
    all.push_back({"one byte at a time", bytes, false, TRZEP_OK});
    for (size_t cut = 1; cut < welcome.size(); ++cut)
        all.push_back({"split at " + std::to_string(cut),
                       {welcome.substr(0, cut), welcome.substr(cut)}, false, TRZEP_OK});
    all.push_back({"two frames at once", {welcome + frame(2060, u32(1))}, false, TRZEP_OK});
    all.push_back({"length 0 alone", {u32(0)}, false, TRZEP_NOT_AVAILABLE});
    all.push_back({"length 0 before a welcome status", {u32(0) + u32(1000) + u32(11)}, false, TRZEP_OK});
    all.push_back({"length 4, status missing", {frame(1000, "")}, false, TRZEP_NOT_AVAILABLE});
    all.push_back({"length 0x7FFFFFFF, then a close", {u32(0x7FFFFFFF) + u32(1000) + u32(11)}, true,
                   TRZEP_NOT_AVAILABLE});
    all.push_back({"length 0xFFFFFFFF, then a close", {u32(0xFFFFFFFF) + u32(1000) + u32(11)}, true,
                   TRZEP_NOT_AVAILABLE});
    all.push_back({"protocol id longer than the frame",
                   {frame(1010, u32(0xFFFF) + "TRZEP-EXTAPI-3" + u32(3) + blob("x"))}, false,
                   TRZEP_NOT_AVAILABLE});
    all.push_back({"unknown type", {frame(1200, u32(11))}, false, TRZEP_NOT_AVAILABLE});
    all.push_back({"another type than asked", {frame(1055, blob("TRZEP-EXTAPI-3"))}, false,
                   TRZEP_NOT_AVAILABLE});
    all.push_back({"close halfway through the reply", {welcome.substr(0, welcome.size() / 2)}, true,
                   TRZEP_NOT_AVAILABLE});
    all.push_back({"garbage, then a close", {std::string(64, '\xA5')}, true, TRZEP_NOT_AVAILABLE});
    return all;
}

class HostileHello : public clienttest::HandleTest<::testing::TestWithParam<HelloCase>> {};

// One attempt gives a handle exactly when the answer accepts us; a failed
// attempt leaves no handle (nothing leaks: LeakSanitizer in the ASan run).
TEST_P(HostileHello, OneAttempt)
{
    const HelloCase &c = GetParam();
    const std::string path = dir.file("api.sock");
    ScriptedPeer peer(path, {{PeerStep{our_hello(), c.pieces, c.close}}});
    use_socket(path);
    EXPECT_EQ(zep_initialize_attempt(kName, "1", "d", "1", &handle), c.result);
    EXPECT_EQ(handle != nullptr, c.result == TRZEP_OK);
    EXPECT_TRUE(peer.wait_done());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileHello, ::testing::ValuesIn(hello_cases()),
                         [](const ::testing::TestParamInfo<HelloCase> &info) {
                             return testutil::identifier(info.param.name);
                         });

// Run in the child by SilentAgent: initializes against HOSTILE_SOCKET and,
// with HOSTILE_MODE "request", asks for a statistic. Reaching the end means
// the library gave up waiting, which it must not.
TEST(DISABLED_SilentAgentChild, Run)
{
    const char *path = std::getenv("HOSTILE_SOCKET");
    const char *mode = std::getenv("HOSTILE_MODE");
    ASSERT_NE(path, nullptr);
    ASSERT_NE(mode, nullptr);
    TRZEP_SetConfigOption("api_socket", path, std::strlen(path));
    TRZEP_HANDLE handle = nullptr;
    const int initialized = TRZEP_Initialize(kName, "1", "d", "1", &handle);
    std::printf("initialized %d\n", initialized);
    std::fflush(stdout);
    if (std::string(mode) == "request")
        std::printf("statistic %d\n", TRZEP_GetStatisticsInt(handle, "zepcommstate"));
    std::printf("returned\n");
}

std::string self_program()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

struct SilentCase {
    std::string name;
    std::string mode;           // "hello" or "request"
    std::vector<PeerStep> script;
    std::string out;            // what the child has printed while it waits
};

std::vector<SilentCase> silent_cases()
{
    const PeerStep answered{our_hello(), {hello_reply()}};
    const std::string request = clienttest::statistics_request();
    return {
        {"hello never answered", "hello", {{our_hello(), {}}}, ""},
        {"request never answered", "request", {answered, {request, {}}}, "initialized 0\n"},
        {"length 0x7FFFFFFF, then silence", "request",
         {answered, {request, {u32(0x7FFFFFFF) + u32(1103) + u32(5)}}}, "initialized 0\n"},
        {"length 0xFFFFFFFF, then silence", "request",
         {answered, {request, {u32(0xFFFFFFFF) + u32(1103) + u32(5)}}}, "initialized 0\n"},
        {"half a frame, then silence", "request",
         {answered, {request, {frame(1103, u32(5)).substr(0, 6)}}}, "initialized 0\n"},
    };
}

// A silent agent keeps the caller waiting: still waiting after a second and
// a half, it is killed (the peer sees the hang-up).
TEST(HostileHelloSilent, TheCallerWaitsForEver)
{
    const std::string program = self_program();
    ASSERT_FALSE(program.empty());
    for (const SilentCase &c : silent_cases()) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        const std::string path = dir.file("api.sock");
        ScriptedPeer peer(path, {c.script});
        testutil::Subprocess child({program, "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=DISABLED_SilentAgentChild.Run"},
                                   {"HOSTILE_SOCKET=" + path, "HOSTILE_MODE=" + c.mode});
        EXPECT_TRUE(peer.wait_done()) << "the request reached the agent";
        EXPECT_EQ(child.wait(1500ms), -1) << child.out();
        EXPECT_EQ(child.out().find("returned"), std::string::npos);
        EXPECT_NE(child.out().find(c.out), std::string::npos) << child.out();
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(5s), 128 + SIGKILL);
    }
}

}  // namespace
