// One progress record handled from plain bytes, as the monitor handles what a
// connection delivered: the bounds of the record and its name, what each
// refused record reports, and the state texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"
#include "tool/zp_console.h"
#include "tool/zp_record.h"
#include "tool/zp_states.h"
#include "zp_records.h"

namespace {

// Feeds hand-built record bytes to the record handler and checks three things for each: the
// returned error number, the exact stdout text and the exact stderr text. Whole records go through
// handle(), which sets the global print threshold and captures both streams; the table in cases()
// supplies the boundary inputs. Two further tests call zp_take_record() with their own read
// callbacks, to count the bytes it asks for and to make a chosen read fail. The last test checks
// the state texts directly. Since the threshold and the captures are process-wide, each call has
// to restore the one and end the other before the next begins.
struct Handled {
    int result;
    std::string out, err;
};

Handled handle(const std::string &bytes, int32_t threshold)
{
    // The threshold is global, so it is put back below; otherwise the value from one case would
    // decide what later tests print.
    const int32_t saved = print_threshold;
    set_print_threshold(threshold);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = zp_handle_record_bytes(bytes.data(), bytes.size());
    // Text still in the stdio buffer has to reach the captured descriptor before the capture is
    // read.
    std::fflush(stdout);
    // Braced initialisers are evaluated left to right, so stdout is collected before stderr, and
    // both captures end here.
    Handled h{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    set_print_threshold(saved);
    return h;
}

struct Case {
    const char *name;
    std::string bytes;  // what the connection delivered before it closed
    // 0 for a record that was printed or silently ignored, otherwise a positive errno value.
    int result;
    std::string out;
    std::string err;
};

// gtest finds this by argument-dependent lookup when it describes a parameter. Printing just the
// name keeps records of up to 64 KiB out of the test output.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The second half is the system's text for EBADMSG. This is the report for refusals that come
// after the length word was read whole.
const std::string bad_message = "Msg reading failed: Bad message\n";

// The parameters are app first, comm second, while the record stores comm first. The fixed values
// are all different, so a swapped field shows up: the line reads 42% 7, then the two states, then
// 8 9 10.
std::string generic_record(int32_t app, int32_t comm)
{
    return zprec::state_with({comm, 42, app, 7, 8, 9, 10}, "pkg");
}

std::vector<Case> cases()
{
    // A completed record has 21 bytes besides its name: 20 in front and the terminating NUL. This
    // name therefore makes a record of exactly 65536 bytes, the largest one accepted.
    const std::string big(65536 - 21, 'n');
    const auto k1 = zprec::completed("abc");  // 24 bytes
    const auto k3 = zprec::state(9, "abc");   // 44 bytes
    // Overwriting the last byte replaces the NUL and leaves the length word correct, so only the
    // missing terminator can cause the refusal.
    std::string k1_unterminated = k1;
    k1_unterminated.back() = 'd';
    std::string k3_unterminated = k3;
    k3_unterminated.back() = 'd';
    // The limits follow from the layout. The kind word ends at byte 12, so a length of 11 is
    // refused and 12 is enough for a kind that is not printed. The name starts at byte 20 in a
    // completed record and at byte 40 in a state record; with its NUL that gives the minimums of
    // 21 and 41. A state record cut to 28 bytes keeps comm, percent, app and the 7, and the
    // missing 8 9 10 and name read as zeros and an empty string.
    return {
        {"nothing_sent", "", 0, "", ""},
        {"cut_length_word", std::string("\x18\0\0", 3), EBADMSG, "", "Len reading failed: Bad message\n"},
        {"negative_length", zprec::with_length(k1, -24), EBADMSG, "", bad_message},
        {"int_min_length", zprec::with_length(k1, INT_MIN), EBADMSG, "", bad_message},
        {"zero_length", zprec::with_length(k1, 0), EBADMSG, "", bad_message},
        {"length_word_only", zprec::with_length(k1, 4).substr(0, 4), EBADMSG, "", bad_message},
        {"no_room_for_kind", zprec::with_length(k1, 11), EBADMSG, "", bad_message},
        {"just_above_limit", zprec::with_length(zprec::completed(big), 65537) + "x", EMSGSIZE, "",
         "Msg reading failed: Message too long\n"},
        {"int_max_length", zprec::with_length(k1, INT_MAX), EMSGSIZE, "", "Msg reading failed: Message too long\n"},
        {"largest_record", zprec::completed(big), 0, "Completed downloading " + big + "\n", ""},

        {"completed_below_21", zprec::with_length(k1, 20), EBADMSG, "", bad_message},
        {"completed_exactly_21", zprec::completed(""), 0, "Completed downloading \n", ""},
        {"completed_unterminated", k1_unterminated, EBADMSG, "", bad_message},
        // The name stops at the record's end even when more bytes follow.
        {"completed_unterminated_then_more", k1_unterminated + std::string(1, '\0'), EBADMSG, "", bad_message},
        {"completed_trailing_bytes_ignored", k1 + "garbage", 0, "Completed downloading abc\n", ""},
        {"completed_nul_inside_name", zprec::with_length(zprec::completed(std::string("ab\0cd", 5)), 26), 0,
         "Completed downloading ab\n", ""},
        {"state_below_41", zprec::with_length(k3, 40), EBADMSG, "", bad_message},
        {"state_exactly_41", zprec::state(12, ""), 0, "Download check done\n", ""},
        {"state_unterminated", k3_unterminated, EBADMSG, "", bad_message},
        // A state record below 41 bytes is refused even when its line would
        // not show the name.
        {"state_short_without_name_use", zprec::with_length(zprec::state(11, ""), 40).substr(0, 40), EBADMSG,
         "", bad_message},

        // The peer closed before the length it announced: the rest is zero.
        {"state_cut_after_comm_state", zprec::with_length(generic_record(1, 9), 60).substr(0, 28), 0,
         "Unknown 42% 7 app:Enabled comm:Waiting 0 0 0 \n", ""},
        {"completed_cut_in_name", zprec::with_length(zprec::completed("abcdef"), 27).substr(0, 23), 0,
         "Completed downloading abc\n", ""},
        {"cut_before_kind", zprec::with_length(k1, 24).substr(0, 6), 0, "", ""},

        {"other_kind_short", zprec::with_length(zprec::state_with({}, "", 2), 12).substr(0, 12), 0, "", ""},
        {"other_kind_unterminated", zprec::state_with({}, "abc", 0).substr(0, 43) + "d", 0, "", ""},
        {"kind_minus_one", zprec::state_with({}, "abc", -1), 0, "", ""},

        {"downloading_raw", zprec::state(6, "apps", 42), 0, "Downloading apps 42%\r", ""},
        {"downloading_negative_percent", zprec::state(6, "apps", -3), 0, "Downloading apps -3%\r", ""},
        {"app_state_7", generic_record(7, 9), 0, "Unknown 42% 7 app:Invalid comm:Waiting 8 9 10 pkg\n", ""},
        {"app_and_comm_out_of_range", generic_record(INT_MIN, INT_MAX), 0,
         "Unknown 42% 7 app:Invalid comm:Invalid 8 9 10 pkg\n", ""},
    };
}

class RecordFromBytes : public ::testing::TestWithParam<Case> {};

TEST_P(RecordFromBytes, PrintsOrRefuses)
{
    const Case &c = GetParam();
    // No line in these tests has a level above 3, so an empty output means the record was refused
    // or is of a silent kind, not that the threshold hid it.
    const Handled h = handle(c.bytes, 3);
    EXPECT_EQ(h.result, c.result);
    EXPECT_EQ(h.out.size(), c.out.size());
    // Compared as a bool so that a mismatch prints 100 bytes in hex, not two 64 KiB strings; hex
    // also makes carriage returns and NULs visible.
    EXPECT_TRUE(h.out == c.out) << "got " << testutil::hex(h.out.substr(0, 100));
    EXPECT_EQ(h.err, c.err);
}

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the name of every new row.
INSTANTIATE_TEST_SUITE_P(Cases, RecordFromBytes, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The level of each line against the threshold, compared as signed numbers.
TEST(RecordLevels, EachLineAppearsFromItsLevelOn)
{
    struct Line {
        std::string record;
        // The lowest threshold at which the line appears: a level 2 line is missing at 1 and
        // present at 2.
        int32_t level;
        std::string out;
    };
    const std::vector<Line> lines = {
        {zprec::state(13), 0, "Failed to get channels from server.\n"},
        {zprec::completed("a"), 1, "Completed downloading a\n"},
        {zprec::state(6, "a", 5), 1, "Downloading a 5%\r"},
        {zprec::state(7, "a"), 2, "a download complete.\n"},
        {zprec::state(11), 2, "Nothing to download\n"},
        {zprec::state(12), 2, "Download check done\n"},
        {zprec::state(5), 3, "Connecting to ZEP server\n"},
        {generic_record(2, 14), 3, "Unknown 42% 7 app:Disabled comm:Ready 8 9 10 pkg\n"},
    };
    for (const auto &line : lines) {
        // Negative thresholds hide even the level 0 line. The two extremes would expose a
        // comparison done by subtraction, which overflows, or on unsigned values.
        for (int32_t threshold : {INT_MIN, -1, 0, 1, 2, 3, 4, INT_MAX}) {
            const Handled h = handle(line.record, threshold);
            // A line hidden by the threshold still counts as a record handled successfully.
            EXPECT_EQ(h.result, 0);
            EXPECT_EQ(h.out, threshold >= line.level ? line.out : "")
                << "line \"" << line.out << "\" at threshold " << threshold;
        }
    }
}

// The record handler never asks its source for more than the largest record,
// whatever the length word says.
TEST(RecordFromSource, ReadsAreBoundedByTheLargestRecord)
{
    // A source that never ends or fails: it delivers head, then the letter x for as long as it is
    // asked. Only the handler's own limit can stop the reading.
    struct Endless {
        std::string head;
        size_t offset = 0;
        size_t largest_request = 0;
        size_t total = 0;
    };
    // The lambda captures nothing; its state travels through the source pointer, as a descriptor's
    // would.
    auto read = [](void *source, void *into, size_t size) -> ssize_t {
        auto &e = *static_cast<Endless *>(source);
        e.largest_request = std::max(e.largest_request, size);
        auto *bytes = static_cast<char *>(into);
        for (size_t i = 0; i < size; ++i, ++e.offset)
            bytes[i] = e.offset < e.head.size() ? e.head[e.offset] : 'x';
        e.total += size;
        return static_cast<ssize_t>(size);
    };
    for (int32_t length : {INT_MAX, 65537, 65536, 1 << 20}) {
        // The first 20 bytes stop just before the name, so the name and the place of its
        // terminator are filled with x. At length 65536 the record is read in full and then
        // refused as unterminated, giving EBADMSG; at 65537 it is too long, giving EMSGSIZE.
        Endless source{zprec::with_length(zprec::completed("n"), length).substr(0, 20)};
        testing::internal::CaptureStderr();
        const int result = zp_take_record(read, &source);
        // The text is not checked, but the capture must end here because gtest allows one stderr
        // capture at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_LE(source.total, static_cast<size_t>(zp_record_max)) << "length " << length;
        EXPECT_EQ(result, length <= zp_record_max ? EBADMSG : EMSGSIZE) << "length " << length;
    }
}

// A failing source reports its own error under the step that failed.
TEST(RecordFromSource, ReadFailuresAreReportedWithTheirError)
{
    // Delivers its bytes, then fails every further read with the given error.
    struct Failing {
        std::string bytes;
        int error;
    };
    auto read = [](void *source, void *into, size_t size) -> ssize_t {
        auto &f = *static_cast<Failing *>(source);
        if (f.bytes.empty()) {
            errno = f.error;
            return -1;
        }
        const size_t n = std::min(size, f.bytes.size());
        f.bytes.copy(static_cast<char *>(into), n);
        // Dropping what was delivered makes the next read continue from there, and an empty string
        // marks the point of failure.
        f.bytes.erase(0, n);
        return static_cast<ssize_t>(n);
    };
    Failing at_length{"", ECONNRESET};
    testing::internal::CaptureStderr();
    EXPECT_EQ(zp_take_record(read, &at_length), ECONNRESET);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Len reading failed: Connection reset by peer\n");

    // Four bytes are exactly the length word, so the first step succeeds and the error falls on
    // the read of the body.
    Failing at_body{zprec::completed("abc").substr(0, 4), ETIMEDOUT};
    testing::internal::CaptureStderr();
    EXPECT_EQ(zp_take_record(read, &at_body), ETIMEDOUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Msg reading failed: Connection timed out\n");
}

TEST(StateTexts, EveryValueAndTheRestInvalid)
{
    // A text's position is its state value, so the order matters: 9 is Waiting and 14 is Ready.
    const std::vector<std::string> comm = {"Unknown",
                                           "Suspended",
                                           "Suspended By Scheduler",
                                           "No Network Connection",
                                           "Blocked Separator",
                                           "Connecting",
                                           "Downloading",
                                           "Download Completed",
                                           "Waiting Separator",
                                           "Waiting",
                                           "Ready Separator",
                                           "Checked no downloads",
                                           "Checked downloaded",
                                           "Check failed",
                                           "Ready"};
    const std::vector<std::string> app = {"Unknown", "Enabled", "Disabled", "Stopped", "Malfunction", "Expired"};
    for (int32_t v = 0; v < static_cast<int32_t>(comm.size()); ++v)
        EXPECT_EQ(comm_state_text(v), comm[static_cast<size_t>(v)]);
    for (int32_t v = 0; v < static_cast<int32_t>(app.size()); ++v)
        EXPECT_EQ(app_state_text(v), app[static_cast<size_t>(v)]);
    // 15 is the first value past the 15 texts, which end at 14; the app texts below end at 5, so 6
    // is the first invalid one there.
    for (int32_t v : {INT_MIN, -1, 15, 16, INT_MAX})
        EXPECT_STREQ(comm_state_text(v), "Invalid");
    for (int32_t v : {INT_MIN, -1, 6, 7, INT_MAX})
        EXPECT_STREQ(app_state_text(v), "Invalid");
}

}  // namespace
