// The runner of the operation tables: each case runs one operation on a
// fresh handle against OpsPeer, and is checked for its request frames, its
// result, its outputs and its log lines, the latter at each log threshold
// (so every line's level is checked as well as its text).
#ifndef TRZEP_TESTS_CLIENT_OPS_TABLE_H
#define TRZEP_TESTS_CLIENT_OPS_TABLE_H

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/zep_context.h"
#include "client/zep_log.h"
#include "ops_peer.h"
#include "trzep/trzep.h"

namespace opstest {

inline constexpr const char kApp[] = "opsapp";
inline constexpr size_t kBuffer = 64;
inline constexpr char kFill = '\xAA';
inline constexpr int32_t kUnset = -77;

// The caller's side of one call: a 64-byte buffer filled with 0xAA, a size,
// two integer outputs, lock places.
struct Outputs {
    std::string buffer = std::string(kBuffer, kFill);
    uint64_t size = 0;
    int32_t a = kUnset, b = kUnset;
    TRZEP_LOCK *lock = nullptr;   // out place of TRZEP_LockUpdate
    TRZEP_LOCK *given = nullptr;  // lock handed to TRZEP_UnLockUpdate
    char *text() { return buffer.data(); }
    wchar_t *wide() { return reinterpret_cast<wchar_t *>(buffer.data()); }
};

// The buffer after a call: `head`, then `zeros` zero bytes, the rest untouched.
inline std::string image(const std::string &head, size_t zeros = 0)
{
    std::string out = head + std::string(zeros, '\0');
    return out + std::string(kBuffer - out.size(), kFill);
}

// Wide characters as 4 bytes each in host byte order, written out by hand.
inline std::string wide_bytes(const std::u32string &text)
{
    std::string out;
    for (char32_t c : text) {
        const uint32_t v = c;
        const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (int i = 0; i < 4; ++i)
            out += char(std::endian::native == std::endian::big ? be[i] : be[3 - i]);
    }
    return out;
}

struct Line {
    unsigned level;
    std::string text;
};

struct OpCase {
    std::string label;
    std::function<int(TRZEP_HANDLE, Outputs &)> run;
    std::vector<std::string> requests;  // expected request frames, in order
    std::vector<Step> steps;            // the peer's answer to each request
    int result;
    std::vector<Line> log;              // the operation's own lines, in order
    std::optional<std::string> buffer = {};
    std::optional<uint64_t> size = {};
    std::optional<int32_t> a = {}, b = {};
    std::function<void(TRZEP_HANDLE, Outputs &)> before = {};
    std::function<void(TRZEP_HANDLE, Outputs &)> check = {};  // before logoff
};

inline std::ostream &operator<<(std::ostream &os, const OpCase &c) { return os << c.label; }

// Lines that other parts of the library write (dispatcher, transport,
// notification thread), which the tables leave to those parts' tests.
inline bool foreign_line(const std::string &line)
{
    static const std::regex foreign("^(handle_|ZEP_API_PACKET_TYPE_|data is |msg_data == |Failed to "
                                    "|.* notification pipe|Open .*notification pipe)");
    return std::regex_search(line, foreign);
}

// The operation's lines of a log file, without time stamps.
inline std::vector<std::string> own_lines(const std::string &log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.size() >= 26 && line.compare(24, 2, ": ") == 0)
            line = line.substr(26);
        if (!foreign_line(line))
            lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> hex_all(const std::vector<std::string> &frames)
{
    std::vector<std::string> out;
    for (const auto &f : frames)
        out.push_back(testutil::hex(f));
    return out;
}

class OpsTable : public ::testing::TestWithParam<OpCase> {
protected:
    void SetUp() override { ASSERT_TRUE(peer.listening()); }
    void TearDown() override
    {
        std::free(config_api_socket);
        std::free(config_zep_socket);
        config_api_socket = nullptr;
        config_zep_socket = nullptr;
        use_trhub_transport = -1;
    }

    // One run of the case with the log at `threshold`.
    void run_at(const OpCase &c, unsigned threshold)
    {
        SCOPED_TRACE("log threshold " + std::to_string(threshold));
        peer.script(c.steps);
        TRZEP_SetConfigOption("api_socket", socket.c_str(), socket.size());
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        TRZEP_HANDLE handle = nullptr;
        ASSERT_EQ(TRZEP_Initialize(kApp, "1.0", "ops test", "1.01", &handle), TRZEP_OK);

        const std::string log_path = dir.file("log" + std::to_string(++runs));
        TRZEP_SetConfigOption("log_file", log_path.c_str(), log_path.size());
        const std::string level = std::to_string(threshold);
        TRZEP_SetConfigOption("debug_level", level.c_str(), level.size());

        Outputs out;
        if (c.before)
            c.before(handle, out);
        const int result = c.run(handle, out);
        const std::vector<std::string> lines = own_lines(testutil::read_file(log_path));
        EXPECT_EQ(result, c.result);
        if (c.buffer) {
            EXPECT_EQ(testutil::hex(out.buffer), testutil::hex(*c.buffer));
        }
        if (c.size) {
            EXPECT_EQ(out.size, *c.size);
        }
        if (c.a) {
            EXPECT_EQ(out.a, *c.a);
        }
        if (c.b) {
            EXPECT_EQ(out.b, *c.b);
        }
        if (c.check)
            c.check(handle, out);
        TRZEP_Logoff(handle);
        hlog = nullptr;  // silent again between runs

        std::vector<std::string> expected;
        for (const auto &line : c.log)
            if (line.level >= threshold)
                expected.push_back(line.text);
        EXPECT_EQ(lines, expected);

        ASSERT_TRUE(peer.wait_connections(runs));
        EXPECT_EQ(hex_all(peer.requests()), hex_all(c.requests));
    }

    void run_case(const OpCase &c)
    {
        const unsigned thresholds[] = {1, 2, 3, 6, 7};
        for (unsigned t : thresholds)
            run_at(c, t);
    }

    testutil::TempDir dir;
    testutil::FifoDir fifo;
    std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    int runs = 0;
};

}  // namespace opstest

#endif
