// The hello request's bytes and the checks on the agent's answer to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/zep_hello.h"
#include "client_fixture.h"

using clienttest::blob;
using clienttest::u32;
using testutil::frame;
using testutil::hex;

namespace {

// Pins down both halves of the handshake without a socket: zep_build_hello is run on a fresh
// context and its packet compared with expected bytes, then zep_check_hello_reply is fed a table
// of replies held in memory. SetUp and TearDown give each test its own context, so nothing carries
// over between them. A successful build hands back a malloc'd packet and its length, which the
// test must free.
class Hello : public ::testing::Test {
protected:
    void SetUp() override { ctx = zep_context_new(); }
    void TearDown() override { zep_context_free(ctx); }
    zep_context *ctx = nullptr;
};

TEST_F(Hello, BuildsTheToolsHelloByteForByte)
{
    void *packet = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(zep_build_hello(ctx, "zepprogress", "1.00", "Trevanic Zepline Progress Monitor",
                              "1.01", &packet, &length),
              TRZEP_OK);
    // The packet holds zero bytes, so it is copied by length, and copied before the free so that a
    // failing assertion below leaks nothing.
    const std::string got(static_cast<const char *>(packet), length);
    std::free(packet);
    // 46 + N + V + D + A bytes, the length word holding 42 + N + V + D + A.
    const size_t n = 11, v = 4, d = 33, a = 4;
    ASSERT_EQ(got.size(), 46 + n + v + d + a);
    // Each length word is given its size of 4 because a string built from the bare literal would
    // end at its first zero byte. The first word, 0x5e or 94, leaves out its own 4 bytes of the 98
    // in the packet.
    const std::string expected =
        std::string("\x00\x00\x00\x5e", 4) + std::string("\x00\x00\x00\x0a", 4) +
        std::string("\x00\x00\x00\x0e", 4) + "TRZEP-EXTAPI-3" + std::string("\x00\x00\x00\x03", 4) +
        std::string("\x00\x00\x00\x0b", 4) + "zepprogress" + std::string("\x00\x00\x00\x04", 4) +
        "1.00" + std::string("\x00\x00\x00\x21", 4) + "Trevanic Zepline Progress Monitor" +
        std::string("\x00\x00\x00\x04", 4) + "1.01";
    EXPECT_EQ(hex(got), hex(expected));
    EXPECT_EQ(42 + n + v + d + a, 0x5eu);
}

TEST_F(Hello, EmptyTextsAreZeroLengthBlobs)
{
    void *packet = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(zep_build_hello(ctx, "", "", "", "", &packet, &length), TRZEP_OK);
    EXPECT_EQ(hex(std::string(static_cast<const char *>(packet), length)),
              hex(clienttest::hello_request("", "", "", "")));
    EXPECT_EQ(length, 46u);
    std::free(packet);
}

TEST_F(Hello, BuildRefusesMissingArguments)
{
    // Marker values that are never dereferenced: a refused call must leave both outputs as they
    // were, even when just one of them is the missing argument.
    void *packet = reinterpret_cast<void *>(1);
    uint64_t length = 99;
    EXPECT_EQ(zep_build_hello(nullptr, "a", "b", "c", "d", &packet, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, nullptr, "b", "c", "d", &packet, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, "a", nullptr, "c", "d", &packet, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, "a", "b", nullptr, "d", &packet, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, "a", "b", "c", nullptr, &packet, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, "a", "b", "c", "d", nullptr, &length), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_build_hello(ctx, "a", "b", "c", "d", &packet, nullptr), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(packet, reinterpret_cast<void *>(1));
    EXPECT_EQ(length, 99u);
}

TEST_F(Hello, ChecksTheAgentsAnswer)
{
    const std::string hello = clienttest::hello_reply();
    // Result 6 means the bytes end before the frame does, 3 a whole frame too short for a type, 1
    // a frame that is no welcome. Length 2 with 6 bytes is whole, since 4 + 2 = 6, but has no room
    // for a type. Length 0xFFFFFFFF guards the sum: in 32 bits, 4 more wraps to 3, and the 12
    // bytes would pass as whole.
    struct Row {
        const char *name;
        std::string bytes;
        int result;
    } rows[] = {
        {"hello reply", hello, 0},
        {"hello reply, other version", frame(1010, blob("TRZEP-EXTAPI-3") + u32(9) + blob("")), 0},
        {"hello reply with bytes after the frame", hello + "xyz", 0},
        {"status 11 welcomes", frame(1000, u32(11)), 0},
        {"status 0 refuses", frame(1000, u32(0)), 1},
        {"status 31 refuses", frame(1000, u32(31)), 1},
        {"status missing", frame(1000, ""), 1},
        {"id one character longer", clienttest::hello_reply("TRZEP-EXTAPI-33"), 1},
        {"id last character missing", clienttest::hello_reply("TRZEP-EXTAPI-"), 1},
        {"id in other case", clienttest::hello_reply("trzep-extapi-3"), 1},
        {"hello reply without text", frame(1010, blob("TRZEP-EXTAPI-3") + u32(3)), 1},
        {"hello reply without version", frame(1010, blob("TRZEP-EXTAPI-3")), 1},
        {"other type", frame(1052, u32(11)), 1},
        {"shorter than 4 bytes", std::string("\x00\x00\x00", 3), 6},
        {"empty", "", 6},
        {"shorter than its length word", hello.substr(0, hello.size() - 1), 6},
        {"length word 0xFFFFFFFF", u32(0xFFFFFFFF) + u32(1000) + u32(11), 6},
        {"whole but no type", u32(0), 3},
        {"length word 2, 6 bytes", u32(2) + std::string(2, '\0'), 3},
        {"blob length beyond the reply", frame(1010, u32(1000) + "TRZEP"), 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zep_check_hello_reply(ctx, row.bytes.data(), row.bytes.size()), row.result);
    }
    // A null reply counts as cut short whatever length is claimed for it.
    EXPECT_EQ(zep_check_hello_reply(ctx, nullptr, 12), 6);
}

}  // namespace
