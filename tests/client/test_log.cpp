/*
 * Checks where log lines go, which levels are let through and what a line looks like, then the two
 * small translations from result codes to names and from agent statuses to result codes. The
 * destination and the threshold are globals shared by the whole process, so the file tests open a
 * fresh log before each case and put the threshold back afterwards. The untouched initial state
 * can only be seen in a process of its own. Files are read back while still open, so a line has to
 * be in the file once zep_log returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "client/zep_log.h"
#include "log_test_util.h"
#include "test_util.h"
#include "trzep/trzep.h"

namespace {

using logtest::kStamp;
using logtest::lines_of;
using logtest::slurp;

// Whether any open descriptor of this process refers to `path`.
bool file_is_open(const std::string &path)
{
    // The links under /proc/self/fd hold resolved paths, so the wanted path is resolved too, in
    // case the temporary folder lies behind a symbolic link. canonical throws when the file does
    // not exist, so call this only for a file already created.
    const auto wanted = std::filesystem::canonical(path);
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor may vanish between listing and reading. The error then yields an empty
        // path, which matches nothing, instead of an exception.
        if (std::filesystem::read_symlink(entry.path(), ignored) == wanted)
            return true;
    }
    return false;
}

// Runs in a fresh process: the log state there is the library's initial one.
TEST(LogDeathTest, NothingIsWrittenBeforeADestinationIsChosen)
{
    // This style runs the test binary again for the child rather than only forking, so globals
    // changed by earlier tests are back at their initial values.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 reports that the initial values were right, and the pattern that nothing at all
    // reached standard error.
    EXPECT_EXIT(
        {
            const bool initial = hlog.load() == nullptr && log_level.load() == 3;
            for (int32_t threshold : {3, 0, -1}) {
                // Thresholds 3 and 0 would let some or all of the levels through, so silence there
                // is owed to the null destination and not to the level check.
                log_level = threshold;
                for (uint32_t level = 0; level <= 9; ++level)
                    zep_log(level, "level %u\n", level);
            }
            std::exit(initial ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_level = 3;
        zep_log_open(path_.c_str(), "a+t");
        // Standard error is what a failed open falls back to; stopping here keeps the tests from
        // reading a file that was never written.
        ASSERT_NE(hlog.load(), stderr);
    }
    void TearDown() override
    {
        zep_log_close();
        log_level = 3;
    }
    std::string contents() const { return slurp(path_); }

    testutil::TempDir dir_;
    // Initialized from dir_, so it has to stay declared after it.
    std::string path_ = dir_.file("trzep.log");
};

TEST_F(LogFile, LineIsTheCtimeStampThenTheMessageWithNothingAdded)
{
    const std::time_t from = std::time(nullptr);
    zep_log(3, "%s: connecting to ZEP...\n", "zepprogress");
    zep_log(9, "invalid configuration option specified");  // no newline of its own
    // Below the threshold of 3. The expression further down must match the entire file, so this
    // text would make it fail.
    zep_log(1, "dropped\n");
    const std::time_t to = std::time(nullptr);

    const std::string text = contents();
    std::smatch parts;
    const std::regex whole("(" + logtest::kStampTime + "): zepprogress: connecting to ZEP\\.\\.\\.\n(" +
                           logtest::kStampTime + "): invalid configuration option specified");
    ASSERT_TRUE(std::regex_match(text, parts, whole)) << text;
    EXPECT_TRUE(logtest::stamp_between(parts[1], from, to)) << parts[1];
    EXPECT_TRUE(logtest::stamp_between(parts[2], from, to)) << parts[2];
}

TEST_F(LogFile, LevelsAreComparedUnsigned)
{
    // The threshold is taken as unsigned: -1 becomes 4294967295, so level 9 is dropped and only
    // UINT32_MAX passes. INT32_MIN becomes 0x80000000, and the last two rows sit just below and
    // exactly on it.
    struct Row {
        int32_t threshold;
        uint32_t level;
        bool written;
    } rows[] = {
        {3, 1, false},  {3, 2, false},           {3, 3, true},          {3, 9, true},
        {0, 0, true},   {0, 1, true},            {2, 2, true},          {5, 4, false},
        {-1, 0, false}, {-1, 9, false},          {-1, UINT32_MAX, true},
        {INT32_MIN, 0x7fffffffu, false},         {INT32_MIN, 0x80000000u, true},
    };
    std::string expected;
    int n = 0;
    for (const Row &row : rows) {
        log_level = row.threshold;
        const std::string message = "row " + std::to_string(n++);
        zep_log(row.level, "%s\n", message.c_str());
        if (row.written)
            expected += message + "\n";
    }
    std::string got;
    for (const std::string &line : lines_of(contents())) {
        ASSERT_TRUE(std::regex_match(line, std::regex(kStamp + "row [0-9]+"))) << line;
        // The stamp takes 26 characters: the 24 of a ctime text without its newline, then a colon
        // and a space. Cutting it leaves the row number, which tells which row was written wrongly
        // or is missing.
        got += line.substr(26) + "\n";
    }
    EXPECT_EQ(got, expected);
}

TEST_F(LogFile, LongMessageIsWrittenWhole)
{
    const std::string message(10000, 'x');
    zep_log(3, "%s|%d\n", message.c_str(), 42);
    const std::string text = contents();
    // 26 for the stamp, 10000 for the message and 4 for the bar, the two digits and the newline
    // make 10030. A message cut to some fixed buffer size would fall short.
    ASSERT_EQ(text.size(), 26 + message.size() + 4);
    EXPECT_TRUE(std::regex_match(text.substr(0, 26), std::regex(kStamp)));
    EXPECT_EQ(text.substr(26), message + "|42\n");
}

TEST_F(LogFile, OpeningASecondFileClosesTheFirst)
{
    zep_log(3, "one\n");
    const std::string second = dir_.file("second.log");
    zep_log_open(second.c_str(), "a+t");
    EXPECT_FALSE(file_is_open(path_));
    EXPECT_TRUE(file_is_open(second));
    zep_log(3, "two\n");

    EXPECT_EQ(contents().substr(26), "one\n");
    EXPECT_EQ(slurp(second).substr(26), "two\n");

    // Appending: reopening the first file keeps what it held.
    zep_log_open(path_.c_str(), "a+t");
    zep_log(3, "three\n");
    const auto lines = lines_of(contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(26), "three");
}

TEST_F(LogFile, CloseSendsTheLogToStandardError)
{
    zep_log_close();
    EXPECT_EQ(hlog.load(), stderr);
    EXPECT_FALSE(file_is_open(path_));

    ::testing::internal::CaptureStderr();
    zep_log(3, "%s logs off from ZEP\n", "app");
    // Called while standard error is already the destination. Were the stream closed here, the
    // next line would be missing from the captured text.
    zep_log_close();  // standard error itself is never closed
    zep_log(3, "still here\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + "app logs off from ZEP\n" + kStamp + "still here\n")))
        << err;
    // The file exists but stays empty: both messages came after the close.
    EXPECT_EQ(slurp(path_), "");
}

TEST(LogDestination, UnopenablePathAndNoPathGoToStandardError)
{
    testutil::TempDir dir;
    struct Case {
        std::string path;
        const char *mode;
        bool has_path;
    } cases[] = {
        {dir.file("no-such-folder/trzep.log"), "a+t", true},
        {dir.path(), "a+t", true},  // a folder cannot be opened for writing
        {dir.file("trzep.log"), nullptr, true},
        {"", "a+t", false},  // what "log_stdout" asks for
    };
    for (const Case &c : cases) {
        // The last row passes a null path rather than an empty one.
        zep_log_open(c.has_path ? c.path.c_str() : nullptr, c.mode);
        EXPECT_EQ(hlog.load(), stderr) << c.path;
        ::testing::internal::CaptureStderr();
        zep_log(3, "TRZEP_Initialize: %s\n", zep_result_name(TRZEP_INVALID_PARAMETER));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + "TRZEP_Initialize: TRZEP_INVALID_PARAMETER\n")))
            << err;
    }
    // The row with a null mode names this file in a folder that exists, so its absence shows that
    // nothing was opened or created without a mode.
    EXPECT_FALSE(std::filesystem::exists(dir.file("trzep.log")));
    zep_log_close();
}

// TRZEP_BUFFER_TOO_SMALL is a code of its own yet has no name here; it gets the same text as
// numbers outside the range.
TEST(ResultName, NamesOfTheCodes)
{
    struct Row {
        int code;
        const char *name;
    } rows[] = {
        {TRZEP_OK, "TRZEP_OK"},
        {TRZEP_ERROR, "TRZEP_ERROR"},
        {TRZEP_NOT_INITIALIZED, "TRZEP_NOT_INITIALIZED"},
        {TRZEP_INTERNAL_ERROR, "TRZEP_INTERNAL_ERROR"},
        {TRZEP_NOT_AVAILABLE, "TRZEP_NOT_AVAILABLE"},
        {TRZEP_LOCK_ERROR, "TRZEP_LOCK_ERROR"},
        {TRZEP_INVALID_PARAMETER, "TRZEP_INVALID_PARAMETER"},
        {TRZEP_BUFFER_TOO_SMALL, "unknown error code"},
        {-1, "unknown error code"},
        {8, "unknown error code"},
        {INT_MIN, "unknown error code"},
        {INT_MAX, "unknown error code"},
    };
    for (const Row &row : rows)
        EXPECT_STREQ(zep_result_name(row.code), row.name) << "code " << row.code;
    // Constant texts: an earlier result stays valid after later calls.
    const char *first = zep_result_name(0);
    // Asks for another name in between: a buffer shared by the calls would now hold that one, and
    // the pointer kept from before would show it.
    zep_result_name(6);
    EXPECT_STREQ(first, "TRZEP_OK");
}

TEST(StatusToResult, MappingOfTheAgentsStatusValues)
{
    struct Row {
        int32_t status;
        int result;
    } special[] = {
        {0, TRZEP_OK},
        {1, TRZEP_INTERNAL_ERROR},    {2, TRZEP_INTERNAL_ERROR},  {3, TRZEP_INTERNAL_ERROR},
        {4, TRZEP_INTERNAL_ERROR},    {10, TRZEP_INTERNAL_ERROR}, {11, TRZEP_INTERNAL_ERROR},
        {250, TRZEP_INTERNAL_ERROR},  {31, TRZEP_INVALID_PARAMETER},
    };
    for (const Row &row : special)
        EXPECT_EQ(zep_status_to_result(row.status), row.result) << "status " << row.status;

    // Everything else, negative values and the neighbours of the rows above
    // included, is a plain failure.
    for (int32_t status : {-1, 5, 9, 12, 30, 32, 101, 249, 251, INT32_MIN, INT32_MAX})
        EXPECT_EQ(zep_status_to_result(status), TRZEP_ERROR) << "status " << status;
    int others = 0;
    for (int32_t status = -300; status <= 300; ++status) {
        bool is_special = false;
        for (const Row &row : special)
            is_special = is_special || row.status == status;
        if (!is_special) {
            EXPECT_EQ(zep_status_to_result(status), TRZEP_ERROR) << "status " << status;
            ++others;
        }
    }
    // From -300 to 300 there are 601 values, and the nine rows leave 592. The count guards the
    // loop itself: a row listed twice or lying outside the range would change it.
    EXPECT_EQ(others, 601 - 9);
}

}  // namespace
