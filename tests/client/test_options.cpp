// Process-wide options: each key, their values, and the log they steer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "client_fixture.h"

namespace {

// Options live in process globals, and some tests check the values they start from, such as -1 for
// the transport and null for hlog. Each test must therefore leave the defaults behind.
class Options : public ::testing::Test {
protected:
    void TearDown() override
    {
        clienttest::reset_settings();
        zep_log_close();
        hlog = nullptr;
        log_level = 3;
    }
};

TEST_F(Options, UnknownKeysAreRefusedAndLogged)
{
    clienttest::LogCapture log;
    // Each key misses a real one narrowly, by a capital letter, a trailing space or a missing
    // ending, so a match that ignores case or compares only a prefix would be caught.
    for (const char *key : {"Log_file", "log_file ", "api", "", "use_transport_TRHUB"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(TRZEP_SetConfigOption(key, "x", 1), 0);
    }
    EXPECT_EQ(TRZEP_SetConfigOption(nullptr, "x", 1), 0);
    // Five keys from the loop and the null key make six messages. They run together because the
    // message has no line end.
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += "invalid configuration option specified";
    EXPECT_EQ(log.text(), six);
}

TEST_F(Options, SocketPathsAreCopied)
{
    std::string path = "/tmp/agent.sock";
    EXPECT_EQ(TRZEP_SetConfigOption("api_socket", path.c_str(), 3), 1);  // length not used
    EXPECT_EQ(TRZEP_SetConfigOption("trzep_socket", "/tmp/main.sock", 0), 1);
    // Changing the caller's buffer after the call shows that the text was copied; a kept pointer
    // would now read "/Xmp/agent.sock".
    path[1] = 'X';
    EXPECT_STREQ(config_api_socket, "/tmp/agent.sock");
    EXPECT_STREQ(config_zep_socket, "/tmp/main.sock");
    EXPECT_EQ(TRZEP_SetConfigOption("api_socket", "/tmp/second.sock", 16), 1);
    EXPECT_STREQ(config_api_socket, "/tmp/second.sock");
    // A missing value changes nothing.
    EXPECT_EQ(TRZEP_SetConfigOption("api_socket", nullptr, 0), 1);
    EXPECT_STREQ(config_api_socket, "/tmp/second.sock");
}

TEST_F(Options, NotifyDirIsCopied)
{
    clienttest::LogCapture log;
    std::string dir = "/tmp/pipes";
    EXPECT_EQ(TRZEP_SetConfigOption("notify_dir", dir.c_str(), 2), 1);  // length not used
    dir[1] = 'X';
    EXPECT_STREQ(config_notify_dir, "/tmp/pipes");
    EXPECT_EQ(TRZEP_SetConfigOption("notify_dir", "/run/other", 10), 1);
    EXPECT_STREQ(config_notify_dir, "/run/other");
    EXPECT_EQ(TRZEP_SetConfigOption("notify_dir", nullptr, 0), 1);
    EXPECT_STREQ(config_notify_dir, "/run/other");
    // Accepted keys log nothing, not even when the value is missing.
    EXPECT_EQ(log.text(), "");
}

TEST_F(Options, TransportIsTakenOnlyFromFourBytes)
{
    const int32_t one = 1, zero = 0;
    // An 8-byte zero, if taken, would change the setting from -1 to 0, so the refusal is visible.
    const int64_t wide = 0;
    EXPECT_EQ(use_trhub_transport, -1);
    EXPECT_EQ(TRZEP_SetConfigOption("use_transport_trhub", &wide, 8), 1);
    EXPECT_EQ(use_trhub_transport, -1);
    EXPECT_EQ(TRZEP_SetConfigOption("use_transport_trhub", &one, 4), 1);
    EXPECT_EQ(use_trhub_transport, 1);
    // The setting is 1 by now, so a zero read from two bytes would show. The call returns 1 all
    // the same: the result says that the key is known, not that the value was used.
    EXPECT_EQ(TRZEP_SetConfigOption("use_transport_trhub", &zero, 2), 1);
    EXPECT_EQ(use_trhub_transport, 1);
    EXPECT_EQ(TRZEP_SetConfigOption("use_transport_trhub", &zero, 4), 1);
    EXPECT_EQ(use_trhub_transport, 0);
    EXPECT_EQ(TRZEP_SetConfigOption("use_transport_trhub", nullptr, 4), 1);
    EXPECT_EQ(use_trhub_transport, 0);
}

TEST_F(Options, DebugLevelTakesTheLeadingNumber)
{
    struct Row {
        const char *text;
        int32_t level;
    } rows[] = {{"7", 7}, {"abc", 0}, {"12x", 12}, {"-1", -1}, {" 4", 4}, {"", 0},
                {"99999999999", INT32_MAX}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // No row expects 3, so a level that was never written cannot pass for a result. "abc" must
        // really store 0.
        log_level = 3;
        EXPECT_EQ(TRZEP_SetConfigOption("debug_level", row.text, 0), 1);
        EXPECT_EQ(log_level, row.level);
    }
}

TEST_F(Options, LogFileAppendsAndLogStdoutGoesToStandardError)
{
    testutil::TempDir dir;
    const std::string first = dir.file("first.log"), second = dir.file("second.log");
    {
        // The file exists with 8 bytes before it becomes the log, which shows that opening it does
        // not truncate it.
        FILE *f = std::fopen(first.c_str(), "w");
        std::fputs("earlier\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(TRZEP_SetConfigOption("log_file", first.c_str(), first.size()), 1);
    EXPECT_EQ(TRZEP_SetConfigOption("nope", "", 0), 0);  // written at level 1, default level 3: dropped
    // At level 1 the message is let through, so only the second "nope" reaches the first file.
    TRZEP_SetConfigOption("debug_level", "1", 1);
    EXPECT_EQ(TRZEP_SetConfigOption("nope", "", 0), 0);
    EXPECT_EQ(TRZEP_SetConfigOption("log_file", second.c_str(), second.size()), 1);
    EXPECT_EQ(TRZEP_SetConfigOption("nope", "", 0), 0);
    // The second file is read while it is still the open log, so a message must not linger in a
    // buffer.
    const std::string a = testutil::read_file(first), b = testutil::read_file(second);
    EXPECT_EQ(a.rfind("earlier\n", 0), 0u);
    // 8 bytes of "earlier" with its line end, a prefix of 26 and a message of 38 make 72. Had the
    // dropped message been written too, the size would be 136.
    EXPECT_EQ(a.size(), 8 + 26 + 38u);
    EXPECT_EQ(a.substr(8 + 24, 2), ": ");
    EXPECT_EQ(a.substr(8 + 26), "invalid configuration option specified");
    EXPECT_EQ(b.substr(26), "invalid configuration option specified");

    EXPECT_EQ(TRZEP_SetConfigOption("log_stdout", nullptr, 0), 1);
    EXPECT_EQ(hlog, stderr);
    // The capture redirects the standard error descriptor, so what is written through hlog lands
    // in it.
    testing::internal::CaptureStderr();
    TRZEP_SetConfigOption("nope", "", 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(26), "invalid configuration option specified");
    // Moving the log to standard error must leave the earlier file as it was.
    EXPECT_EQ(testutil::read_file(second), b);
}

TEST_F(Options, LogOffWithoutHandleSendsTheLogToStandardError)
{
    // This relies on TearDown having put hlog back to null after earlier tests; otherwise the
    // change below would prove nothing.
    EXPECT_EQ(hlog, nullptr);
    EXPECT_EQ(TRZEP_Logoff(nullptr), 0);
    EXPECT_EQ(hlog, stderr);
}

}  // namespace
