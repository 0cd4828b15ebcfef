// Standalone request builders: the bytes of every builder, its required
// arguments, and each built frame read back by hand to its fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "builders_test_util.h"
#include "test_util.h"
#include "trzep/zep_builders.h"

namespace {

using buildtest::unhex;
using testutil::hex;

using Field = std::variant<uint32_t, std::string>;

// Owns one message context for a scope, so a test that an ASSERT ends early still frees it. If
// creation fails, the failed expectation is recorded, context_ stays null and the destructor hands
// null to the free function, which answers it with an error code that is dropped here.
class Context {
public:
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function and
    // cannot be used in a constructor.
    Context() { EXPECT_EQ(zep_message_context_new(&context_), TRZEP_OK); }
    ~Context() { zep_message_context_free(context_); }
    // A copy would hold the same pointer, and both destructors would free it.
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    zep_message_context *get() const { return context_; }

private:
    zep_message_context *context_ = nullptr;
};

using Builder = std::function<int(zep_message_context *, uint8_t **, uint64_t *)>;

// One row of the build test. The expected frame and the fields describe the same bytes twice: the
// first is compared as a whole, the second drives the reading back, so a changed row must keep
// both in step.
struct BuildCase {
    const char *name;
    uint32_t type;  // the packet type, written out here
    Builder build;
    // The whole frame, including the length word, which counts what follows it but not itself: a
    // frame of only a type has length 4 and is 8 bytes long.
    std::string expected;
    // The fields the frame must read back to; a number is a 32-bit word, a
    // text a blob.
    std::vector<Field> fields;
};

// Turns a generic lambda into a Builder, whose signature settles the types of its auto parameters.
// The other arguments come by value and are moved on into the row.
BuildCase row(const char *name, uint32_t type, Builder build, std::string expected,
              std::vector<Field> fields)
{
    return {name, type, std::move(build), std::move(expected), std::move(fields)};
}

// At namespace scope, so the lambdas in the tables can take its address without capturing
// anything.
const TRZEP_UPDATE_ID kUpdate = {"pkg", 9};

// Makes a lock with the same name and version as kUpdate, so that only the id can tell the frames
// of the two apart. Members not set here are zero.
TRZEP_LOCK lock_with_id(int32_t id)
{
    // Static, because the returned lock carries only the pointer. All locks made here share this
    // array, so their name must not be freed.
    static char name[] = "pkg";
    TRZEP_LOCK lock{};
    lock.name = name;
    lock.version = 9;
    lock.lock_id = id;
    return lock;
}

// The length is given because the first byte is zero: built from the literal alone, the string
// would be empty.
const std::string kSetValue("\x00\x01\xff", 3);

// The rows give the length words in full, so a changed field needs a new sum. For queue_upstream
// the type takes 4 bytes, "up" 4 + 2, the two integers 8 and "data" 4 + 4, which makes 26 or 0x1A,
// and the frame is 30 bytes long. Negative arguments appear as their two's complement: -2 is FF FF
// FF FE and reads back as 0xFFFFFFFE.
std::vector<BuildCase> build_cases()
{
    return {
        row("check_now", 21, [](auto c, auto p, auto s) { return zep_build_check_now(c, p, s); },
            unhex("00 00 00 04 00 00 00 15"), {}),
        row("queue_upstream", 100,
            [](auto c, auto p, auto s) { return zep_build_queue_upstream(c, "up", 1, -2, "data", p, s); },
            unhex("00 00 00 1A 00 00 00 64 00 00 00 02") + "up" +
                unhex("00 00 00 01 FF FF FF FE 00 00 00 04") + "data",
            {"up", 1u, 0xFFFFFFFEu, "data"}),
        row("register_for_progress_notification", 80,
            [](auto c, auto p, auto s) { return zep_build_register_for_progress_notification(c, p, s); },
            unhex("00 00 00 04 00 00 00 50"), {}),
        row("unregister_progress_notification", 81,
            [](auto c, auto p, auto s) { return zep_build_unregister_progress_notification(c, p, s); },
            unhex("00 00 00 04 00 00 00 51"), {}),
        row("register_for_channel_variable_change", 62,
            [](auto c, auto p, auto s) {
                return zep_build_register_for_channel_variable_change(c, 3, p, s);
            },
            unhex("00 00 00 08 00 00 00 3E 00 00 00 03"), {3u}),
        row("unregister_for_channel_variable_change", 63,
            [](auto c, auto p, auto s) {
                // Four different bytes, so a wrong byte order would show; a small number such as 3
                // would leave three of them zero.
                return zep_build_unregister_for_channel_variable_change(c, 0x01020304, p, s);
            },
            unhex("00 00 00 08 00 00 00 3F 01 02 03 04"), {0x01020304u}),
        row("get_channel_variable", 60,
            [](auto c, auto p, auto s) { return zep_build_get_channel_variable(c, 5, "var", p, s); },
            unhex("00 00 00 0F 00 00 00 3C 00 00 00 05 00 00 00 03") + "var", {5u, "var"}),
        row("set_channel_variable", 61,
            [](auto c, auto p, auto s) {
                // The value goes with a count of its own and may hold zero bytes, while the name
                // ends at its NUL. The length is 4 + 4 + 4 + (4 + 1) + (4 + 3) = 24, or 0x18.
                return zep_build_set_channel_variable(c, 2, -1, "v", kSetValue.data(), 3, p, s);
            },
            unhex("00 00 00 18 00 00 00 3D 00 00 00 02 FF FF FF FF 00 00 00 01 76"
                  " 00 00 00 03 00 01 FF"),
            {2u, 0xFFFFFFFFu, "v", kSetValue}),
        row("set_channel_variable of no bytes", 61,
            [](auto c, auto p, auto s) {
                // An empty value still sends its zero length word, so the frame ends in four zero
                // bytes. The pointer must not be null even for a count of 0, as the required
                // arguments below show.
                return zep_build_set_channel_variable(c, 2, 7, "v", "", 0, p, s);
            },
            unhex("00 00 00 15 00 00 00 3D 00 00 00 02 00 00 00 07 00 00 00 01 76 00 00 00 00"),
            {2u, 7u, "v", ""}),
        row("unregister_progress_notification2", 81,
            [](auto c, auto p, auto s) { return zep_build_unregister_progress_notification2(c, p, s); },
            unhex("00 00 00 04 00 00 00 51"), {}),
        row("subscribe_for_update", 30,
            [](auto c, auto p, auto s) { return zep_build_subscribe_for_update(c, "abc", 0, p, s); },
            unhex("00 00 00 0F 00 00 00 1E 00 00 00 03 61 62 63 00 00 00 00"), {"abc", 0u}),
        row("unsubscribe_update", 31,
            [](auto c, auto p, auto s) { return zep_build_unsubscribe_update(c, "abc", p, s); },
            unhex("00 00 00 0B 00 00 00 1F 00 00 00 03 61 62 63"), {"abc"}),
        row("lock_update", 72,
            [](auto c, auto p, auto s) { return zep_build_lock_update(c, "pkg", 4, 1, p, s); },
            unhex("00 00 00 13 00 00 00 48 00 00 00 03") + "pkg" +
                unhex("00 00 00 04 00 00 00 01"),
            {"pkg", 4u, 1u}),
        row("get_update_location", 55,
            [](auto c, auto p, auto s) { return zep_build_get_update_location(c, &kUpdate, p, s); },
            unhex("00 00 00 0F 00 00 00 37 00 00 00 03") + "pkg" + unhex("00 00 00 09"),
            {"pkg", 9u}),
        row("get_update_location of a lock", 55,
            [](auto c, auto p, auto s) {
                const TRZEP_LOCK lock = lock_with_id(7);
                // A lock passed through a cast must give the frame of kUpdate. That holds only
                // while the name and version of TRZEP_LOCK lie where TRZEP_UPDATE_ID has its own,
                // so a change to the layout of either struct breaks this row. The id 7 must not
                // turn up in the bytes.
                return zep_build_get_update_location(
                    c, reinterpret_cast<const TRZEP_UPDATE_ID *>(&lock), p, s);
            },
            unhex("00 00 00 0F 00 00 00 37 00 00 00 03") + "pkg" + unhex("00 00 00 09"),
            {"pkg", 9u}),
        row("unlock_update", 73,
            [](auto c, auto p, auto s) {
                const TRZEP_LOCK lock = lock_with_id(7);
                // Only the id travels: the length of 8 is the type and one word, with no room for
                // the name or version.
                return zep_build_unlock_update(c, &lock, p, s);
            },
            unhex("00 00 00 08 00 00 00 49 00 00 00 07"), {7u}),
        row("get_statistics_int", 92,
            [](auto c, auto p, auto s) { return zep_build_get_statistics_int(c, "zepcommstate", p, s); },
            unhex("00 00 00 14 00 00 00 5C 00 00 00 0C") + "zepcommstate", {"zepcommstate"}),
        row("get_configuration_string2", 96,
            [](auto c, auto p, auto s) { return zep_build_get_configuration_string2(c, "k", p, s); },
            unhex("00 00 00 09 00 00 00 60 00 00 00 01 6B"), {"k"}),
        row("get_configuration_int", 93,
            [](auto c, auto p, auto s) { return zep_build_get_configuration_int(c, "k", p, s); },
            unhex("00 00 00 09 00 00 00 5D 00 00 00 01 6B"), {"k"}),
        row("get_configuration_string", 94,
            [](auto c, auto p, auto s) { return zep_build_get_configuration_string(c, "k", p, s); },
            unhex("00 00 00 09 00 00 00 5E 00 00 00 01 6B"), {"k"}),
        row("get_latest_update_version of an empty name", 52,
            [](auto c, auto p, auto s) { return zep_build_get_latest_update_version(c, "", p, s); },
            unhex("00 00 00 08 00 00 00 34 00 00 00 00"), {""}),
    };
}

// Reads a frame back by hand, apart from the library's codec and layouts:
// the length word and the type, then one field for each expected field, of
// that field's kind; the whole frame must be used.
class FrameReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader; a temporary passed
    // here would dangle.
    explicit FrameReader(const std::string &bytes) : bytes_(bytes) {}

    // Takes the next four bytes as a big-endian number. With fewer than four left it returns false
    // and changes neither the output nor the position.
    bool word(uint32_t *value)
    {
        // The position does not pass the end of the bytes, so this subtraction cannot wrap around.
        if (bytes_.size() - at_ < 4)
            return false;
        *value = 0;
        // Each round moves the earlier bytes up by eight bits: 01 02 03 04 gives 0x01, 0x0102,
        // 0x010203, 0x01020304. Without the cast, a byte such as FF could be a negative char and
        // set all the higher bits.
        for (int i = 0; i < 4; ++i)
            *value = *value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += 4;
        return true;
    }

    // Reads a length word and then that many bytes; a length of 0 gives an empty string. If the
    // bytes run short, the length word has already been consumed, so the reader is not at the
    // start of a field any more and the caller has to stop.
    bool blob(std::string *value)
    {
        uint32_t length = 0;
        // The order matters: word() fills the length and moves the position, and the second test
        // needs both.
        if (!word(&length) || bytes_.size() - at_ < length)
            return false;
        *value = bytes_.substr(at_, length);
        at_ += length;
        return true;
    }

    size_t left() const { return bytes_.size() - at_; }

private:
    const std::string &bytes_;
    // Offset of the next unread byte; it moves only after a bounds test has passed, which keeps it
    // at or below the size.
    size_t at_ = 0;
};

// The frame carries no marks for the kinds of its fields, so the expected fields decide how each
// one is read. A fatal failure here returns to the caller only, which then goes on to free the
// packet.
void expect_reads_back(const std::string &frame, const BuildCase &c)
{
    FrameReader reader(frame);
    uint32_t length = 0;
    uint32_t type = 0;
    // The && runs from left to right, so the length word is read before the type.
    ASSERT_TRUE(reader.word(&length) && reader.word(&type));
    // The length word leaves out its own four bytes: a word of 8 belongs to a frame of 12.
    EXPECT_EQ(length + 4u, frame.size());
    EXPECT_EQ(type, c.type);
    std::vector<Field> fields;
    for (const Field &expected : c.fields) {
        bool read = false;
        if (std::holds_alternative<uint32_t>(expected)) {
            uint32_t value = 0;
            read = reader.word(&value);
            // Stored even if the read failed, so that the size of the list is the number of the
            // failing field, counted from 1.
            fields.emplace_back(value);
        } else {
            std::string value;
            read = reader.blob(&value);
            fields.emplace_back(value);
        }
        // Fatal, because after a failed read the position is no longer known to be at a field, and
        // later fields would only give misleading failures.
        ASSERT_TRUE(read) << "field " << fields.size();
    }
    // The loop stops after the last expected field, so surplus bytes would go unseen without this.
    EXPECT_EQ(reader.left(), 0u) << "bytes after the fields";
    EXPECT_EQ(fields, c.fields);
}

// Each row is built twice, with a context and without, and every packet that was handed out is
// freed before the next row.
TEST(Build, EveryBuilderGivesItsFrameAndItReadsBackToItsFields)
{
    Context context;
    for (const BuildCase &c : build_cases()) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so the null test below speaks of this call and not of an earlier
        // packet.
        uint8_t *packet = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(c.build(context.get(), &packet, &size), TRZEP_OK);
        ASSERT_NE(packet, nullptr);
        // Copied by count, as a frame holds zero bytes from its first length byte on.
        const std::string frame(reinterpret_cast<char *>(packet), size);
        // Compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(hex(frame), hex(c.expected));
        EXPECT_EQ(size, c.expected.size());
        expect_reads_back(frame, c);
        EXPECT_EQ(zep_message_free(packet), TRZEP_OK);

        // Builders that ignore the context give the same bytes without one.
        packet = nullptr;
        // Only two answers are accepted: the same frame, or a refusal for the missing context.
        // Which builder gives which is settled by the CONTEXT bit in required_cases.
        const int without = c.build(nullptr, &packet, &size);
        if (without == TRZEP_OK) {
            EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(packet), size)), hex(c.expected));
            zep_message_free(packet);
        } else {
            EXPECT_EQ(without, TRZEP_INVALID_PARAMETER);
        }
    }
}

TEST(Build, StatisticsRequestWithoutAContext)
{
    uint8_t *packet = nullptr;
    uint64_t size = 0;
    // The null context must not matter here. The 24 bytes are the length word, the type, the
    // text's length word and 12 characters, and the length word counts 20 of them, or 0x14.
    ASSERT_EQ(zep_build_get_statistics_int(nullptr, "zepcommstate", &packet, &size), TRZEP_OK);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(packet), size)),
              "00 00 00 14 00 00 00 5c 00 00 00 0c 7a 65 70 63 6f 6d 6d 73 74 61 74 65");
    zep_message_free(packet);
}

// Every argument a builder may be given; each row calls its builder with
// them, and the test leaves out one at a time.
struct Args {
    // The members stand in the order in which the test initialises them by position, so a new or
    // moved member must be matched there.
    zep_message_context *context;
    const char *name;
    const char *data;
    const void *value;
    const TRZEP_UPDATE_ID *update;
    const TRZEP_LOCK *lock;
    // The output places are arguments too and can be left out, so the struct holds pointers to the
    // caller's packet and size rather than the values.
    uint8_t **packet;
    uint64_t *size;
};

// One bit for each member of Args, so a set of required arguments is a plain mask and a loop can
// visit the arguments by shifting a single bit.
enum Arg : unsigned {
    CONTEXT = 1u << 0,
    NAME = 1u << 1,
    DATA = 1u << 2,
    VALUE = 1u << 3,
    UPDATE = 1u << 4,
    LOCK = 1u << 5,
    PACKET = 1u << 6,
    SIZE = 1u << 7,
};
// The eight low bits, 255. A ninth argument needs its own bit and a 9 here, or the loop that stops
// at this value would skip it.
constexpr unsigned kAllArgs = (1u << 8) - 1;

struct RequiredCase {
    const char *name;
    // The arguments whose absence must be refused. A clear bit is a claim as well: without that
    // argument the call must still succeed.
    unsigned required;
    std::function<int(const Args &)> call;
};

// Every row hands over the context, also where its bit is not set, so that the test can prove it
// may be null. The rows down to lock_update require it, those from get_update_location on do not.
std::vector<RequiredCase> required_cases()
{
    // No builder can do without the two output places, so each row adds them.
    constexpr unsigned places = PACKET | SIZE;
    return {
        {"check_now", CONTEXT | places,
         [](const Args &a) { return zep_build_check_now(a.context, a.packet, a.size); }},
        {"queue_upstream", CONTEXT | NAME | DATA | places,
         [](const Args &a) {
             return zep_build_queue_upstream(a.context, a.name, 1, 2, a.data, a.packet, a.size);
         }},
        {"register_for_progress_notification", CONTEXT | places,
         [](const Args &a) {
             return zep_build_register_for_progress_notification(a.context, a.packet, a.size);
         }},
        {"unregister_progress_notification", CONTEXT | places,
         [](const Args &a) {
             return zep_build_unregister_progress_notification(a.context, a.packet, a.size);
         }},
        {"register_for_channel_variable_change", CONTEXT | places,
         [](const Args &a) {
             return zep_build_register_for_channel_variable_change(a.context, 1, a.packet, a.size);
         }},
        {"unregister_for_channel_variable_change", CONTEXT | places,
         [](const Args &a) {
             return zep_build_unregister_for_channel_variable_change(a.context, 1, a.packet,
                                                                     a.size);
         }},
        {"get_channel_variable", CONTEXT | NAME | places,
         [](const Args &a) {
             return zep_build_get_channel_variable(a.context, 1, a.name, a.packet, a.size);
         }},
        {"set_channel_variable", CONTEXT | NAME | VALUE | places,
         [](const Args &a) {
             // The count is 0 on purpose: a null value is refused even when no byte of it would be
             // read.
             return zep_build_set_channel_variable(a.context, 1, 2, a.name, a.value, 0, a.packet,
                                                   a.size);
         }},
        {"unregister_progress_notification2", CONTEXT | places,
         [](const Args &a) {
             return zep_build_unregister_progress_notification2(a.context, a.packet, a.size);
         }},
        {"subscribe_for_update", CONTEXT | NAME | places,
         [](const Args &a) {
             return zep_build_subscribe_for_update(a.context, a.name, 0, a.packet, a.size);
         }},
        {"unsubscribe_update", CONTEXT | NAME | places,
         [](const Args &a) {
             return zep_build_unsubscribe_update(a.context, a.name, a.packet, a.size);
         }},
        {"lock_update", CONTEXT | NAME | places,
         [](const Args &a) {
             return zep_build_lock_update(a.context, a.name, 1, 2, a.packet, a.size);
         }},
        {"get_update_location", UPDATE | places,
         [](const Args &a) {
             return zep_build_get_update_location(a.context, a.update, a.packet, a.size);
         }},
        {"unlock_update", LOCK | places,
         [](const Args &a) { return zep_build_unlock_update(a.context, a.lock, a.packet, a.size); }},
        {"get_statistics_int", NAME | places,
         [](const Args &a) {
             return zep_build_get_statistics_int(a.context, a.name, a.packet, a.size);
         }},
        {"get_configuration_string2", NAME | places,
         [](const Args &a) {
             return zep_build_get_configuration_string2(a.context, a.name, a.packet, a.size);
         }},
        {"get_configuration_int", NAME | places,
         [](const Args &a) {
             return zep_build_get_configuration_int(a.context, a.name, a.packet, a.size);
         }},
        {"get_configuration_string", NAME | places,
         [](const Args &a) {
             return zep_build_get_configuration_string(a.context, a.name, a.packet, a.size);
         }},
        {"get_latest_update_version", NAME | places,
         [](const Args &a) {
             return zep_build_get_latest_update_version(a.context, a.name, a.packet, a.size);
         }},
    };
}

// Leaves out one argument at a time from an otherwise full set: 19 rows with 8 bits each make 152
// calls.
TEST(Build, AMissingRequiredArgumentGivesSixAndWritesNothing)
{
    Context context;
    const TRZEP_LOCK lock = lock_with_id(7);
    // Only its address is used, as a mark in the packet pointer. Unlike null, it also shows a
    // builder that clears the place before failing.
    uint8_t untouched = 0;
    const std::vector<RequiredCase> cases = required_cases();
    // Notices a row that gets lost; a new builder must raise the number.
    ASSERT_EQ(cases.size(), 19u);
    for (const RequiredCase &c : cases) {
        // Runs through 1, 2, 4 and on to 128; the next value, 256, is past kAllArgs.
        for (unsigned left_out = 1; left_out < kAllArgs; left_out <<= 1) {
            SCOPED_TRACE(std::string(c.name) + ", without argument bit " +
                         std::to_string(left_out));
            uint8_t *packet = &untouched;
            uint64_t size = 12345;
            // The places point to the two locals above, so whatever a builder writes can be read
            // there, even after args.packet or args.size has been set to null.
            Args args{context.get(), "n", "d", "v", &kUpdate, &lock, &packet, &size};
            args.context = left_out == CONTEXT ? nullptr : args.context;
            args.name = left_out == NAME ? nullptr : args.name;
            args.data = left_out == DATA ? nullptr : args.data;
            args.value = left_out == VALUE ? nullptr : args.value;
            args.update = left_out == UPDATE ? nullptr : args.update;
            args.lock = left_out == LOCK ? nullptr : args.lock;
            args.packet = left_out == PACKET ? nullptr : args.packet;
            args.size = left_out == SIZE ? nullptr : args.size;
            const int result = c.call(args);
            // With only one place missing, the other one must keep its mark too, so a builder has
            // to test all its arguments before it writes anything.
            if ((c.required & left_out) != 0) {
                EXPECT_EQ(result, TRZEP_INVALID_PARAMETER);
                EXPECT_EQ(packet, &untouched);
                EXPECT_EQ(size, 12345u);
            } else {
                EXPECT_EQ(result, TRZEP_OK);
                EXPECT_NE(packet, &untouched);
                // The smallest frame is a length word and a type.
                EXPECT_GE(size, 8u);
                // Freed only on this branch; after a refusal the pointer still leads to a local
                // variable.
                zep_message_free(packet);
            }
        }
    }
}

TEST(Build, CheckNowWithoutAContextGivesSix)
{
    uint8_t *packet = nullptr;
    uint64_t size = 0;
    // Starts from null and 0, the way a caller would, and expects both to be unchanged after the
    // refusal.
    EXPECT_EQ(zep_build_check_now(nullptr, &packet, &size), TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(packet, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MessageContext, NewAndFree)
{
    EXPECT_EQ(zep_message_context_new(nullptr), TRZEP_INVALID_PARAMETER);
    zep_message_context *context = nullptr;
    ASSERT_EQ(zep_message_context_new(&context), TRZEP_OK);
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(zep_message_context_free(context), TRZEP_OK);
    // Freeing null is reported as an error rather than ignored, unlike std::free.
    EXPECT_EQ(zep_message_context_free(nullptr), TRZEP_INVALID_PARAMETER);
}

// Callers may release a packet in either of two ways, which ties the builders to the C allocator:
// a block from new[] would break the second one.
TEST(MessageContext, BuiltPacketsAreReleasedByMessageFreeOrFree)
{
    Context context;
    uint8_t *packet = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(zep_build_check_now(context.get(), &packet, &size), TRZEP_OK);
    EXPECT_EQ(zep_message_free(packet), TRZEP_OK);
    // The first packet is gone by now, so the same variables can take a second one without a leak.
    ASSERT_EQ(zep_build_check_now(context.get(), &packet, &size), TRZEP_OK);
    std::free(packet);
    EXPECT_EQ(zep_message_free(nullptr), TRZEP_INVALID_PARAMETER);
}

}  // namespace
