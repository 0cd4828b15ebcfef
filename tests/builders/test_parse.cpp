// Standalone reply parsers and the notification classifier: each parser's
// result and every output it writes (or leaves alone), for frames written
// byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builders_test_util.h"
#include "test_util.h"
#include "trzep/zep_builders.h"

namespace {

using buildtest::data_of;
using buildtest::unhex;
using testutil::hex;

// A mark for integers that were not written. No row expects this number as a real result, so
// finding it means the parser kept off.
constexpr int32_t kUnset = 0x5A5A5A5A;
constexpr uint32_t kUnsetLength = 0xA5A5A5A5;
// Stands for "the size is still the capacity that went in", which differs from row to row;
// expect_outputs puts the capacity in its place.
constexpr uint64_t kSameSize = ~uint64_t{0};
// Not zero, so that a NUL written where none belongs can be seen.
constexpr char kFill = '\xEE';
// Bytes behind the stated capacity; a parser that writes past the end changes the fill there and
// fails the comparison.
constexpr size_t kGuard = 16;
// Recognised by its address, not by its content. It is no heap block, so it must not reach free.
char kUntouchedText[] = "untouched";

// Every output place a parser may write, with marks that show what it left.
struct Out {
    // A buffer of `capacity` units of `unit` bytes, and a guard behind it.
    Out(uint64_t capacity, uint64_t unit) : size(capacity), buffer(capacity * unit + kGuard, kFill)
    {
    }
    int32_t first = kUnset;
    int32_t second = kUnset;
    int32_t third = kUnset;
    // Goes in as the capacity in units and comes out as whatever the parser reports.
    uint64_t size;
    std::string buffer;
    // A parser that replaces the mark hands over a heap block, which the test then has to free.
    char *text = kUntouchedText;
    uint32_t text_length = kUnsetLength;
};

// What a row expects of Out after the call; defaults mean "left alone".
struct Expect {
    int32_t first = kUnset;
    int32_t second = kUnset;
    int32_t third = kUnset;
    // Only rows whose parser writes the size place name a number here.
    uint64_t size = kSameSize;
    std::string written = {};  // front of the buffer; the rest keeps its fill
    // The mark and null are compared as pointers, other values as text.
    const char *text = kUntouchedText;
    uint32_t text_length = kUnsetLength;
};

using Parser = std::function<int(const std::string &, Out &)>;

// The unit comes last and has a default, so only the wide rows need to spell it out.
struct ParseCase {
    const char *name;
    Parser parse;
    std::string input;
    // Counted in units, not bytes. Parsers without a buffer get 0; rows that are refused before
    // any copying may carry an arbitrary number such as 99.
    uint64_t capacity;
    // The plain code: 0 is success, 1 the general error, 3 the internal error for a frame without
    // a header, 6 an invalid parameter, and 7 means that the text does not fit or that there is no
    // buffer for it.
    int result;
    Expect expect;
    // Wide rows set 4, so a capacity of 3 gives 12 bytes of buffer before the guard.
    uint64_t unit = 1;  // bytes per unit of capacity
};

// Out stays unnamed because this parser has no output place; its rows still check that every mark
// survives.
const Parser kStatus = [](const std::string &in, Out &) {
    return zep_parse_status_reply(nullptr, data_of(in), in.size());
};
const Parser kQueueUpstream = [](const std::string &in, Out &o) {
    return zep_parse_queue_upstream_reply(nullptr, data_of(in), in.size(), &o.first);
};
// The size place is read as the room and rewritten with the value's length. With room for 4 and a
// value of 5 bytes the result is 7 and the size 5, while the channel number and the buffer are
// left alone, so a caller can try again with more room.
const Parser kChannelVariable = [](const std::string &in, Out &o) {
    return zep_parse_get_channel_variable_reply(nullptr, data_of(in), in.size(), &o.first,
                                                o.buffer.data(), &o.size);
};
// Copying ends at a NUL inside the text and the rest is filled with zeros: 61 62 00 63 64 arrives
// as "ab" and four zero bytes, the last of them the closing NUL.
const Parser kLocation = [](const std::string &in, Out &o) {
    return zep_parse_get_update_location_reply(nullptr, data_of(in), in.size(), o.buffer.data(),
                                               &o.size);
};
// Without a buffer the call fails with 7 but writes the size place. The number is not the length
// of the text: the row's 12 characters give 24.
const Parser kLocationNoBuffer = [](const std::string &in, Out &o) {
    return zep_parse_get_update_location_reply(nullptr, data_of(in), in.size(), nullptr, &o.size);
};
// The size place is needed even when a buffer is there, as it carries the capacity; without it the
// result is 6.
const Parser kLocationNoSize = [](const std::string &in, Out &o) {
    return zep_parse_get_update_location_reply(nullptr, data_of(in), in.size(), o.buffer.data(),
                                               nullptr);
};
// A text that is not a whole number of characters is filled up with zeros: 5 bytes take the room
// of two characters, 8 bytes. With room for 3 a zero character follows, with room for 2 it is
// dropped and the call still succeeds.
const Parser kWideLocation = [](const std::string &in, Out &o) {
    return zep_parse_get_update_location_wchar_reply(nullptr, data_of(in), in.size(),
                                                     o.buffer.data(), &o.size);
};
// Without a buffer the size place gets 5 in both rows, for a text of 8 bytes and for one of 5.
const Parser kWideLocationNoBuffer = [](const std::string &in, Out &o) {
    return zep_parse_get_update_location_wchar_reply(nullptr, data_of(in), in.size(), nullptr,
                                                     &o.size);
};
// A caller must look at the result before it uses the number: a frame of type 1101 fails with 1,
// yet its value 12 is already stored.
const Parser kStatistics = [](const std::string &in, Out &o) {
    return zep_parse_get_statistics_int_reply(nullptr, data_of(in), in.size(), &o.first);
};
const Parser kConfigurationInt = [](const std::string &in, Out &o) {
    return zep_parse_get_configuration_int_reply(nullptr, data_of(in), in.size(), &o.first);
};
const Parser kLatestVersion = [](const std::string &in, Out &o) {
    return zep_parse_get_latest_update_version_reply(nullptr, data_of(in), in.size(), &o.first);
};
// The size place gets the text's length also when the room is too small. A text of 10 gets a
// closing NUL in room for 16, none in room for 10, and in room for 9 the result is 7 with size 10
// and an untouched buffer.
const Parser kConfigurationString = [](const std::string &in, Out &o) {
    return zep_parse_get_configuration_string_reply(nullptr, data_of(in), in.size(),
                                                    o.buffer.data(), &o.size);
};
// Follows the same rules as the parser above but takes type 1105 instead of 1102; each of the two
// refuses the other's frame with 1.
const Parser kConfigurationString2 = [](const std::string &in, Out &o) {
    return zep_parse_get_configuration_string2_reply(nullptr, data_of(in), in.size(),
                                                     o.buffer.data(), &o.size);
};
// Type 2020 sends three numbers, and 7 8 9 comes out as first 8, second 7, third 9. Type 2021
// sends one number and a text. There second is 4 even in the row without a text, so it is not the
// text's length, which has a place of its own.
const Parser kProgress = [](const std::string &in, Out &o) {
    return zep_parse_progress_notification(nullptr, data_of(in), in.size(), &o.first, &o.second,
                                           &o.third, &o.text, &o.text_length);
};

// Twelve bytes: a length of 8, type 1000 (0x3E8) and status 0. The parsers for other replies use
// it as a frame of the wrong type.
const std::string kStatusOk = unhex("00 00 00 08 00 00 03 E8 00 00 00 00");
const std::string kEmptyFrame = unhex("00 00 00 00");  // whole, but no header
// Its length, 12, is the 0C in the length words of the rows that use it.
const std::string kTwelveChars = "/opt/updates";
// Two characters of four bytes, low byte first, which fixes the wide character layout these rows
// expect. The count is needed because the literal holds zero bytes.
const std::string kWide("A\0\0\0B\0\0\0", 8);

// Each row gives the name, parser, input, capacity, result, expected outputs and, for wide text,
// the unit. Outputs that a row does not name are expected to keep their marks, so an empty {} is a
// strict claim that nothing was written, not a lack of checks. Named outputs must follow the order
// in which Expect declares them.
std::vector<ParseCase> parse_cases()
{
    using std::string;
    // Each group changes one thing at a time: the room, the type, a missing field, a cut-off frame
    // or a missing header. The length words are sums again: a channel variable of 5 bytes has 4 +
    // 4 + 4 + 5 = 17, or 0x11. Exact room and one unit less stand side by side, since the limit is
    // where a closing NUL is most easily written too far.
    return {
        // Status: entry 6, header 3, type and fields 1.
        {"status 0", kStatus, kStatusOk, 0, 0, {}},
        {"status 5", kStatus, unhex("00 00 00 08 00 00 03 E8 00 00 00 05"), 0, 1, {}},
        {"status -1", kStatus, unhex("00 00 00 08 00 00 03 E8 FF FF FF FF"), 0, 1, {}},
        {"status of type 1001", kStatus, unhex("00 00 00 08 00 00 03 E9 00 00 00 00"), 0, 1, {}},
        {"status, 3 bytes", kStatus, kStatusOk.substr(0, 3), 0, 6, {}},
        {"status, 11 of 12 bytes", kStatus, kStatusOk.substr(0, 11), 0, 6, {}},
        {"status without its field", kStatus, unhex("00 00 00 04 00 00 03 E8"), 0, 1, {}},
        {"status, no header", kStatus, kEmptyFrame, 0, 3, {}},
        {"status with bytes after it", kStatus, kStatusOk + unhex("00 00 00 04"), 0, 0, {}},

        {"queue upstream", kQueueUpstream, unhex("00 00 00 08 00 00 04 4C 00 00 00 2A"), 0, 0,
         {.first = 42}},
        {"queue upstream without identifier", kQueueUpstream, unhex("00 00 00 04 00 00 04 4C"), 0,
         1, {}},
        {"queue upstream of type 1000", kQueueUpstream, kStatusOk, 0, 1, {}},
        {"queue upstream, short", kQueueUpstream, unhex("00 00 00 08 00 00 04 4C 00 00"), 0, 6, {}},
        {"queue upstream, no header", kQueueUpstream, kEmptyFrame, 0, 3, {}},

        // Channel variable: the value's bytes, never a NUL added.
        {"channel variable, room for 6", kChannelVariable,
         unhex("00 00 00 11 00 00 04 24 00 00 00 03 00 00 00 05") + "hello", 6, 0,
         {.first = 3, .size = 5, .written = "hello"}},
        {"channel variable, room for 5", kChannelVariable,
         unhex("00 00 00 11 00 00 04 24 00 00 00 03 00 00 00 05") + "hello", 5, 0,
         {.first = 3, .size = 5, .written = "hello"}},
        {"channel variable, room for 4", kChannelVariable,
         unhex("00 00 00 11 00 00 04 24 00 00 00 03 00 00 00 05") + "hello", 4, 7, {.size = 5}},
        {"channel variable with a NUL inside", kChannelVariable,
         unhex("00 00 00 0F 00 00 04 24 FF FF FF FE 00 00 00 03 61 00 62"), 8, 0,
         {.first = -2, .size = 3, .written = string("a\0b", 3)}},
        {"channel variable without value", kChannelVariable,
         unhex("00 00 00 08 00 00 04 24 00 00 00 03"), 8, 1, {}},
        {"channel variable of type 1000", kChannelVariable, kStatusOk, 8, 1, {}},
        {"channel variable, short", kChannelVariable, unhex("00 00 00 08 00 00"), 8, 6, {}},
        {"channel variable, no header", kChannelVariable, kEmptyFrame, 8, 3, {}},

        // Location: a NUL only below the capacity; the size is never written
        // once a buffer is given.
        {"location, room for 10", kLocation,
         unhex("00 00 00 0E 00 00 04 1F 00 00 00 06") + "/opt/x", 10, 0,
         {.written = string("/opt/x\0", 7)}},
        {"location, room for 6", kLocation,
         unhex("00 00 00 0E 00 00 04 1F 00 00 00 06") + "/opt/x", 6, 0, {.written = "/opt/x"}},
        {"location, room for 5", kLocation,
         unhex("00 00 00 0E 00 00 04 1F 00 00 00 06") + "/opt/x", 5, 7, {}},
        {"location with a NUL inside", kLocation,
         unhex("00 00 00 0D 00 00 04 1F 00 00 00 05 61 62 00 63 64"), 8, 0,
         {.written = string("ab\0\0\0\0", 6)}},
        {"location without a buffer", kLocationNoBuffer,
         unhex("00 00 00 14 00 00 04 1F 00 00 00 0C") + kTwelveChars, 99, 7, {.size = 24}},
        {"location without a size place", kLocationNoSize,
         unhex("00 00 00 14 00 00 04 1F 00 00 00 0C") + kTwelveChars, 99, 6, {}},
        {"location, blob longer than the frame", kLocation,
         unhex("00 00 00 08 00 00 04 1F 00 00 00 09"), 99, 1, {}},
        {"location without its field", kLocation, unhex("00 00 00 04 00 00 04 1F"), 99, 1, {}},
        {"location of type 1053", kLocation,
         unhex("00 00 00 0E 00 00 04 1D 00 00 00 06") + "/opt/x", 10, 1, {}},
        {"location, short", kLocation, unhex("00 00 00 0E 00 00 04 1F"), 10, 1, {}},
        {"location, no header", kLocation, kEmptyFrame, 10, 3, {}},

        // Wide location: capacity in wide characters, bytes as they are, a
        // zero character only when it fits.
        {"wide location, room for 3", kWideLocation,
         unhex("00 00 00 10 00 00 04 1D 00 00 00 08") + kWide, 3, 0,
         {.written = kWide + string(4, '\0')}, 4},
        {"wide location, room for 2", kWideLocation,
         unhex("00 00 00 10 00 00 04 1D 00 00 00 08") + kWide, 2, 0, {.written = kWide}, 4},
        {"wide location, room for 1", kWideLocation,
         unhex("00 00 00 10 00 00 04 1D 00 00 00 08") + kWide, 1, 7, {}, 4},
        {"wide location with a zero character inside", kWideLocation,
         unhex("00 00 00 14 00 00 04 1D 00 00 00 0C") + string(4, '\0') + kWide, 4, 0,
         {.written = string(4, '\0') + kWide + string(4, '\0')}, 4},
        {"wide location with a partial character, room for 3", kWideLocation,
         unhex("00 00 00 0D 00 00 04 1D 00 00 00 05") + kWide.substr(0, 5), 3, 0,
         {.written = kWide + string(4, '\0')}, 4},
        {"wide location with a partial character, room for 2", kWideLocation,
         unhex("00 00 00 0D 00 00 04 1D 00 00 00 05") + kWide.substr(0, 5), 2, 0,
         {.written = kWide}, 4},
        {"wide location, empty into room for 1", kWideLocation,
         unhex("00 00 00 08 00 00 04 1D 00 00 00 00"), 1, 0, {.written = string(4, '\0')}, 4},
        {"wide location, empty into no room", kWideLocation,
         unhex("00 00 00 08 00 00 04 1D 00 00 00 00"), 0, 0, {}, 4},
        {"wide location without a buffer", kWideLocationNoBuffer,
         unhex("00 00 00 10 00 00 04 1D 00 00 00 08") + kWide, 99, 7, {.size = 5}, 4},
        {"wide location without a buffer, frame not of whole characters", kWideLocationNoBuffer,
         unhex("00 00 00 0D 00 00 04 1D 00 00 00 05") + kWide.substr(0, 5), 99, 7, {.size = 5}, 4},
        {"wide location of type 1055", kWideLocation,
         unhex("00 00 00 10 00 00 04 1F 00 00 00 08") + kWide, 3, 1, {}, 4},
        {"wide location, short", kWideLocation, unhex("00 00 00 10 00 00 04 1D"), 3, 1, {}, 4},

        // Integers: one pass from byte 0, the value stored before the type test.
        {"statistics 12", kStatistics, unhex("00 00 00 08 00 00 04 4F 00 00 00 0C"), 0, 0,
         {.first = 12}},
        {"statistics -1", kStatistics, unhex("00 00 00 08 00 00 04 4F FF FF FF FF"), 0, 0,
         {.first = -1}},
        {"statistics of type 1101", kStatistics, unhex("00 00 00 08 00 00 04 4D 00 00 00 0C"), 0,
         1, {.first = 12}},
        {"statistics without value", kStatistics, unhex("00 00 00 04 00 00 04 4F"), 0, 3, {}},
        {"statistics, short", kStatistics, unhex("00 00 00 08 00 00 04 4F 00"), 0, 1, {}},
        {"configuration int", kConfigurationInt, unhex("00 00 00 08 00 00 04 4D 00 00 00 07"), 0,
         0, {.first = 7}},
        {"configuration int of type 1103", kConfigurationInt,
         unhex("00 00 00 08 00 00 04 4F 00 00 00 07"), 0, 1, {.first = 7}},
        {"latest version", kLatestVersion, unhex("00 00 00 08 00 00 04 1C 00 00 00 03"), 0, 0,
         {.first = 3}},
        {"latest version of type 1103", kLatestVersion,
         unhex("00 00 00 08 00 00 04 4F 00 00 00 03"), 0, 1, {.first = 3}},

        // Configuration strings: the size place gets the length.
        {"configuration string, room for 16", kConfigurationString,
         unhex("00 00 00 0E 00 00 04 4E 00 00 00 0A") + "abcdefghij", 16, 0,
         {.size = 10, .written = string("abcdefghij\0", 11)}},
        {"configuration string, room for its length", kConfigurationString,
         unhex("00 00 00 0E 00 00 04 4E 00 00 00 0A") + "abcdefghij", 10, 0,
         {.size = 10, .written = "abcdefghij"}},
        {"configuration string, room for one less", kConfigurationString,
         unhex("00 00 00 0E 00 00 04 4E 00 00 00 0A") + "abcdefghij", 9, 7, {.size = 10}},
        {"configuration string with a NUL inside", kConfigurationString,
         unhex("00 00 00 0D 00 00 04 4E 00 00 00 05 61 62 00 63 64"), 5, 0,
         {.size = 5, .written = string("ab\0\0\0", 5)}},
        {"configuration string, empty", kConfigurationString,
         unhex("00 00 00 08 00 00 04 4E 00 00 00 00"), 4, 0, {.size = 0, .written = string(1, '\0')}},
        {"configuration string, empty into no room", kConfigurationString,
         unhex("00 00 00 08 00 00 04 4E 00 00 00 00"), 0, 0, {.size = 0}},
        {"configuration string of type 1105", kConfigurationString,
         unhex("00 00 00 0E 00 00 04 51 00 00 00 0A") + "abcdefghij", 16, 1, {}},
        {"configuration string without text", kConfigurationString,
         unhex("00 00 00 04 00 00 04 4E"), 16, 3, {}},
        {"configuration string, short", kConfigurationString, unhex("00 00 00 0E 00 00 04 4E"),
         16, 1, {}},
        {"configuration string2, room for its length", kConfigurationString2,
         unhex("00 00 00 0E 00 00 04 51 00 00 00 0A") + "abcdefghij", 10, 0,
         {.size = 10, .written = "abcdefghij"}},
        {"configuration string2, room for one less", kConfigurationString2,
         unhex("00 00 00 0E 00 00 04 51 00 00 00 0A") + "abcdefghij", 9, 7, {.size = 10}},
        {"configuration string2 of type 1102", kConfigurationString2,
         unhex("00 00 00 0E 00 00 04 4E 00 00 00 0A") + "abcdefghij", 16, 1, {}},

        // Progress: the text place is cleared first; 2020 swaps its first two.
        {"progress 7 8 9", kProgress,
         unhex("00 00 00 10 00 00 07 E4 00 00 00 07 00 00 00 08 00 00 00 09"), 0, 0,
         {.first = 8, .second = 7, .third = 9, .text = nullptr}},
        {"progress 7 8 9 and a byte more", kProgress,
         unhex("00 00 00 10 00 00 07 E4 00 00 00 07 00 00 00 08 00 00 00 09 00"), 0, 1,
         {.first = 8, .second = 7, .third = 9, .text = nullptr}},
        {"progress without its third number", kProgress,
         unhex("00 00 00 0C 00 00 07 E4 00 00 00 07 00 00 00 08"), 0, 1,
         {.first = 8, .second = 7, .text = nullptr}},
        {"progress text", kProgress,
         unhex("00 00 00 10 00 00 07 E5 00 00 00 32 00 00 00 04") + "half", 0, 0,
         {.first = 50, .second = 4, .third = 0, .text = "half", .text_length = 4}},
        {"progress text without text", kProgress, unhex("00 00 00 08 00 00 07 E5 00 00 00 32"), 0,
         1, {.first = 50, .second = 4, .third = 0, .text = nullptr}},
        {"progress of type 2060", kProgress, unhex("00 00 00 08 00 00 08 0C 00 00 00 01"), 0, 1,
         {.text = nullptr}},
        {"progress, short", kProgress, unhex("00 00 00 10 00 00 07 E4 00 00 00 07"), 0, 1,
         {.text = nullptr}},
        {"progress, no header", kProgress, kEmptyFrame, 0, 1, {.text = nullptr}},
    };
}

// Checks every place, also those the row says nothing about, so that a stray write by any parser
// is found.
void expect_outputs(const Out &out, const Expect &expect, uint64_t capacity, uint64_t unit)
{
    EXPECT_EQ(out.first, expect.first);
    EXPECT_EQ(out.second, expect.second);
    EXPECT_EQ(out.third, expect.third);
    // Puts the row's capacity in for the mark, as Out started with it.
    EXPECT_EQ(out.size, expect.size == kSameSize ? capacity : expect.size);
    std::string buffer = expect.written;
    // Builds the whole expected buffer with its guard: room for 6 and "/opt/x" gives six
    // characters and 16 fill bytes, so a NUL written as the seventh byte fails. Wide room for 3
    // gives 3 * 4 + 16 = 28 bytes.
    buffer.resize(capacity * unit + kGuard, kFill);
    EXPECT_EQ(hex(out.buffer), hex(buffer));
    // Here the address is what counts: still the mark, or cleared to null.
    if (expect.text == kUntouchedText || expect.text == nullptr) {
        EXPECT_EQ(out.text, expect.text);
    } else {
        // Fatal only for this function, so the caller still gets to free the text.
        ASSERT_NE(out.text, nullptr);
        // Compared up to a NUL, which the frame does not contain, so the parser must have added
        // one to its copy.
        EXPECT_STREQ(out.text, expect.text);
    }
    EXPECT_EQ(out.text_length, expect.text_length);
}

TEST(Parse, EveryParserRowGivesItsResultAndOutputs)
{
    for (const ParseCase &c : parse_cases()) {
        SCOPED_TRACE(std::string(c.name) + ": " + hex(c.input));
        // A new Out for each row, so that marks overwritten by one parser cannot hide or fake a
        // write by the next.
        Out out(c.capacity, c.unit);
        EXPECT_EQ(c.parse(c.input, out), c.result);
        expect_outputs(out, c.expect, c.capacity, c.unit);
        // Anything but the mark is either a heap block or null, and std::free accepts both.
        if (out.text != kUntouchedText)
            std::free(out.text);
    }
}

using StatusParser = int (*)(zep_message_context *, const uint8_t *, uint64_t);

TEST(Parse, TheStatusParserAnswersUnderItsTenNames)
{
    // The array has a single function type, so the test also fails to compile if one of the names
    // gets a different signature.
    const StatusParser names[] = {
        zep_parse_status_reply,
        zep_parse_check_now_reply,
        zep_parse_register_for_progress_notification_reply,
        zep_parse_unregister_progress_notification_reply,
        zep_parse_register_for_channel_variable_change_reply,
        zep_parse_unregister_for_channel_variable_change_reply,
        zep_parse_set_channel_variable_reply,
        zep_parse_subscribe_for_update_reply,
        zep_parse_unsubscribe_update_reply,
        zep_parse_unlock_update_reply,
    };
    // A well-formed reply with status 5. The parsers do not pass the number on; it becomes the
    // general error.
    const std::string failed = unhex("00 00 00 08 00 00 03 E8 00 00 00 05");
    for (StatusParser parse : names) {
        EXPECT_EQ(parse(nullptr, data_of(kStatusOk), kStatusOk.size()), TRZEP_OK);
        EXPECT_EQ(parse(nullptr, data_of(failed), failed.size()), TRZEP_ERROR);
        // The bytes are all there, but the count says 11 of 12: the count passed in decides
        // whether a frame is whole.
        EXPECT_EQ(parse(nullptr, data_of(kStatusOk), 11), TRZEP_INVALID_PARAMETER);
        // A length word of 0 makes these four bytes a complete frame, so the entry test passes and
        // the missing type is what fails.
        EXPECT_EQ(parse(nullptr, data_of(kEmptyFrame), 4), TRZEP_INTERNAL_ERROR);
    }
}

// A null byte pointer counts as too short, whatever count comes with it.
TEST(Parse, NullBytesFailTheEntryTestOfEveryParser)
{
    // The variables start with known values, so that the checks at the end can show what the
    // failed calls left alone.
    char buffer[8];
    uint64_t size = sizeof buffer;
    int32_t value = kUnset;
    char *text = kUntouchedText;
    // The code for a short input depends on the parser: the first three called here report an
    // invalid parameter, the others the general error. Callers that compare codes rely on the
    // difference.
    EXPECT_EQ(zep_parse_status_reply(nullptr, nullptr, 100), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_queue_upstream_reply(nullptr, nullptr, 100, &value),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_channel_variable_reply(nullptr, nullptr, 100, &value, buffer, &size),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_update_location_reply(nullptr, nullptr, 100, buffer, &size),
              TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_update_location_wchar_reply(nullptr, nullptr, 100, buffer, &size),
              TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_statistics_int_reply(nullptr, nullptr, 100, &value), TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_configuration_int_reply(nullptr, nullptr, 100, &value), TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_latest_update_version_reply(nullptr, nullptr, 100, &value),
              TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_configuration_string_reply(nullptr, nullptr, 100, buffer, &size),
              TRZEP_ERROR);
    EXPECT_EQ(zep_parse_get_configuration_string2_reply(nullptr, nullptr, 100, buffer, &size),
              TRZEP_ERROR);
    // One variable serves all three numbers, as none of them may be written.
    EXPECT_EQ(zep_parse_progress_notification(nullptr, nullptr, 100, &value, &value, &value, &text,
                                              nullptr),
              TRZEP_ERROR);
    // The text place is cleared even though there was no frame to look at, so a caller may free it
    // after a failure without having set it first.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(value, kUnset);
    EXPECT_EQ(size, sizeof buffer);
}

// Each refusal uses a frame and arguments with one fault to show, and the channel variable frame
// is finally accepted when every place is given, which proves that the null place was the cause.
TEST(Parse, RequiredPlacesGiveSix)
{
    char buffer[8];
    uint64_t size = sizeof buffer;
    int32_t value = 0;
    // A complete reply for channel 3 with an empty value: 4 + 4 + 4 = 12, or 0x0C.
    const std::string variable = unhex("00 00 00 0C 00 00 04 24 00 00 00 03 00 00 00 00");
    // The frame is of the wrong type, which alone would give 1. The answer 6 shows that the null
    // place is tested before the type.
    EXPECT_EQ(zep_parse_queue_upstream_reply(nullptr, data_of(kStatusOk), 12, nullptr),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_channel_variable_reply(nullptr, data_of(variable), variable.size(),
                                                   nullptr, buffer, &size),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_channel_variable_reply(nullptr, data_of(variable), variable.size(),
                                                   &value, nullptr, &size),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_channel_variable_reply(nullptr, data_of(variable), variable.size(),
                                                   &value, buffer, nullptr),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_channel_variable_reply(nullptr, data_of(variable), variable.size(),
                                                   &value, buffer, &size),
              TRZEP_OK);
    const std::string text = unhex("00 00 00 09 00 00 04 4E 00 00 00 01 61");
    EXPECT_EQ(zep_parse_get_configuration_string_reply(nullptr, data_of(text), text.size(),
                                                       nullptr, &size),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(zep_parse_get_configuration_string_reply(nullptr, data_of(text), text.size(), buffer,
                                                       nullptr),
              TRZEP_INVALID_PARAMETER);
    // A null buffer alone would be a question for the size, but with no place for the answer
    // either, the call is refused.
    EXPECT_EQ(zep_parse_get_update_location_reply(nullptr, data_of(text), text.size(), nullptr,
                                                  nullptr),
              TRZEP_INVALID_PARAMETER);
}

TEST(Parse, OptionalPlacesMayBeNull)
{
    const std::string statistics = unhex("00 00 00 08 00 00 04 4F 00 00 00 0C");
    // The place for the number may be null; the frame is still checked and the result tells
    // whether it was good.
    EXPECT_EQ(zep_parse_get_statistics_int_reply(nullptr, data_of(statistics), statistics.size(),
                                                 nullptr),
              TRZEP_OK);
    const std::string progress =
        unhex("00 00 00 10 00 00 07 E4 00 00 00 07 00 00 00 08 00 00 00 09");
    EXPECT_EQ(zep_parse_progress_notification(nullptr, data_of(progress), progress.size(), nullptr,
                                              nullptr, nullptr, nullptr, nullptr),
              TRZEP_OK);
    const std::string text = unhex("00 00 00 10 00 00 07 E5 00 00 00 32 00 00 00 04") + "half";
    // Even the place for the text may be null: a caller can check such a frame without receiving a
    // block to free.
    EXPECT_EQ(zep_parse_progress_notification(nullptr, data_of(text), text.size(), nullptr, nullptr,
                                              nullptr, nullptr, nullptr),
              TRZEP_OK);
}

TEST(Parse, UnregisterProgressNotification2LooksAtNothing)
{
    // Success with no bytes at all, and below with a count that would be too short for the other
    // status parsers. The name without the 2 belongs to the status parser, which refuses both.
    EXPECT_EQ(zep_parse_unregister_progress_notification2_reply(nullptr, nullptr, 0), TRZEP_OK);
    EXPECT_EQ(zep_parse_unregister_progress_notification2_reply(nullptr, data_of(kEmptyFrame), 3),
              TRZEP_OK);
}

// gtest makes a new fixture for each test, so lock_ starts out at the mark every time. A lock that
// a parser stores there belongs to the fixture and is released after the test, also when an ASSERT
// has ended it early.
class LockReply : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The mark has static storage and must not be freed.
        if (lock_ != kUntouchedLock) {
            // The name is a block of its own and is reached through the lock, so it has to go
            // first.
            std::free(const_cast<char *>(lock_->name));
            std::free(lock_);
        }
    }
    // Passes the version 4 every time. The reply holds only an id, so the name and version of a
    // lock come from these arguments.
    int parse(const std::string &bytes, const char *name = "pkg")
    {
        return zep_parse_lock_update_reply(nullptr, data_of(bytes), bytes.size(), name, 4, &lock_);
    }

    static inline TRZEP_LOCK untouched_{};
    // Set up after untouched_, whose address it keeps. Only the address is compared, so a parser
    // that cleared the place to null would be noticed too.
    static inline TRZEP_LOCK *const kUntouchedLock = &untouched_;
    TRZEP_LOCK *lock_ = kUntouchedLock;
};

// Follows a lock from the reply to the request that gives it back.
TEST_F(LockReply, ALockIdMakesALockWithACopyOfTheName)
{
    const char name[] = "pkg";
    ASSERT_EQ(parse(unhex("00 00 00 08 00 00 04 30 00 00 00 07"), name), TRZEP_OK);
    ASSERT_NE(lock_, kUntouchedLock);
    EXPECT_STREQ(lock_->name, "pkg");
    // A different address means that the caller's name may go away while the lock lives on.
    EXPECT_NE(static_cast<const void *>(lock_->name), static_cast<const void *>(name));
    EXPECT_EQ(lock_->version, 4);
    EXPECT_EQ(lock_->lock_id, 7);

    // The lock goes back out as the unlock request of the same id.
    uint8_t *packet = nullptr;
    uint64_t size = 0;
    // The id 7 must come back out as the last word of type 73 (0x49); the name and version do not
    // travel.
    ASSERT_EQ(zep_build_unlock_update(nullptr, lock_, &packet, &size), TRZEP_OK);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(packet), size)),
              "00 00 00 08 00 00 00 49 00 00 00 07");
    zep_message_free(packet);
}

TEST_F(LockReply, TheLengthWordIsNotLookedAt)
{
    // The word announces 153 bytes (0x99) and only 8 follow. The other reply parsers refuse a
    // frame that is shorter than announced, while this one reads the type and id from where they
    // stand.
    ASSERT_EQ(parse(unhex("00 00 00 99 00 00 04 30 00 00 00 03")), TRZEP_OK);
    EXPECT_EQ(lock_->lock_id, 3);
}

// An agent that refuses a lock answers with a status: that is no lock id.
TEST_F(LockReply, AnotherTypeGivesFiveAndNoLock)
{
    EXPECT_EQ(parse(unhex("00 00 00 08 00 00 03 E8 00 00 00 1F")), TRZEP_LOCK_ERROR);
    // Status 0 is refused as well: it says success, but there is no id to make a lock from.
    EXPECT_EQ(parse(unhex("00 00 00 08 00 00 03 E8 00 00 00 00")), TRZEP_LOCK_ERROR);
    // The type next to the right one, 1073 instead of 1072, so a test for a range would be caught.
    EXPECT_EQ(parse(unhex("00 00 00 08 00 00 04 31 00 00 00 07")), TRZEP_LOCK_ERROR);
    EXPECT_EQ(lock_, kUntouchedLock);
}

TEST_F(LockReply, NoLockIdGivesFiveAndNoLock)
{
    // The id is missing, then cut off after three bytes, then -1, which arrives whole but counts
    // as no lock.
    EXPECT_EQ(parse(unhex("00 00 00 04 00 00 04 30")), TRZEP_LOCK_ERROR);
    EXPECT_EQ(parse(unhex("00 00 00 08 00 00 04 30 00 00 00")), TRZEP_LOCK_ERROR);
    EXPECT_EQ(parse(unhex("00 00 00 08 00 00 04 30 FF FF FF FF")), TRZEP_LOCK_ERROR);
    // Null bytes give the lock error here, where other parsers report an invalid parameter or the
    // general error.
    EXPECT_EQ(zep_parse_lock_update_reply(nullptr, nullptr, 12, "pkg", 4, &lock_),
              TRZEP_LOCK_ERROR);
    // Checked once after all the calls, since a single write by any of them would have replaced
    // the mark.
    EXPECT_EQ(lock_, kUntouchedLock);
}

TEST_F(LockReply, ANullNameOrPlaceGivesSix)
{
    // A good reply, so that only the null argument can be the reason for the refusal.
    const std::string reply = unhex("00 00 00 08 00 00 04 30 00 00 00 07");
    EXPECT_EQ(parse(reply, nullptr), TRZEP_INVALID_PARAMETER);
    // Calls the parser directly because parse() passes the address of lock_ each time.
    EXPECT_EQ(zep_parse_lock_update_reply(nullptr, data_of(reply), reply.size(), "pkg", 4, nullptr),
              TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(lock_, kUntouchedLock);
}

TEST(Classify, NotificationKinds)
{
    struct Case {
        std::string bytes;
        // 1 for the progress types 2020 and 2021, 2 for type 2060, 0 for anything else or a frame
        // that is not whole.
        int kind;
    };
    // Only the length and type count, not the fields: a frame of type 2020 with a single number is
    // kind 1, though the progress parser needs three. A kind other than 0 therefore does not
    // promise that parsing will succeed. The pair of 11 and 12 bytes shows that the last announced
    // byte makes the difference.
    const Case cases[] = {
        {unhex("00 00 00 10 00 00 07 E4 00 00 00 07 00 00 00 08 00 00 00 09"), 1},
        {unhex("00 00 00 08 00 00 07 E5 00 00 00 00"), 1},
        {unhex("00 00 00 08 00 00 08 0C 00 00 00 01"), 2},
        {kStatusOk, 0},
        {kStatusOk.substr(0, 3), 0},
        {unhex("00 00 00 08 00 00 07 E4 00 00 00"), 0},  // shorter than announced
        {unhex("00 00 00 08 00 00 07 E4 00 00 00") + std::string(1, '\0'), 1},
        {kEmptyFrame, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        EXPECT_EQ(zep_classify_notification(data_of(c.bytes), c.bytes.size()), c.kind);
    }
    // The count of 12 would do for a frame, so it is the null pointer that gives 0.
    EXPECT_EQ(zep_classify_notification(nullptr, 12), 0);
}

}  // namespace
