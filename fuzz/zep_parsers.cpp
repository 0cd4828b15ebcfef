// Fuzz target: every standalone reply parser and the classifier on the same
// bytes. The bytes and every caller buffer are heap blocks of exactly their
// size, so the sanitizer sees any access beyond them; results must be among
// those a parser can give, sizes must agree with them, and every copy a
// parser hands out is released here (a leak is reported at exit). The status
// parsers and the classifier are checked against a plain reading of the
// frame, and required places left out must be refused.
//
// Input: a capacity byte (units of the caller buffers), a byte whose bits
// make optional places null, then the frame bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "trzep/zep_builders.h"

namespace {

// Each input becomes one frame that passes through four groups of checks: status replies, replies
// that fill caller buffers, replies that fill single values, and calls with required places null.
// The expected_ functions work out from the raw bytes what a parser must answer, while one_of
// covers parsers for which only a set of results can be stated. The groups share nothing but the
// read-only frame and its count, so each sets up its own places and releases what it receives.
bool one_of(int result, std::initializer_list<int> allowed)
{
    for (int r : allowed) {
        if (r == result)
            return true;
    }
    return false;
}

// Reads four bytes, most significant first, so 00 00 07 E4 gives 2020. Callers must have checked
// that four bytes are there. Each byte is widened before its shift, because a promoted int would
// overflow for a first byte of 0x80 or more.
uint32_t be32(const uint8_t *at)
{
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The status parsers as a plain reading of the frame gives them.
int expected_status(const uint8_t *p, uint64_t n)
{
    // The length word counts the bytes after itself, hence the 4 added. The sum is made in 64 bits
    // because in 32 bits a length of 0xFFFFFFFF would wrap to 3 and pass. Bytes beyond the stated
    // length are accepted.
    if (n < 4 || uint64_t{be32(p)} + 4 > n)
        return TRZEP_INVALID_PARAMETER;
    // Later bounds are tested against n, not the length word: four zero bytes alone end here, but
    // with more bytes behind them the reading goes on.
    if (n < 8)
        return TRZEP_INTERNAL_ERROR;
    // A second word other than 1000 and a missing third word give the same result. Testing n here
    // also guards the read at p + 8 below.
    if (be32(p + 4) != 1000 || n < 12)
        return TRZEP_ERROR;
    return be32(p + 8) == 0 ? TRZEP_OK : TRZEP_ERROR;
}

int expected_kind(const uint8_t *p, uint64_t n)
{
    // Unlike expected_status, a short frame and an overlong length word are not told apart; both
    // count as no known kind.
    if (n < 8 || uint64_t{be32(p)} + 4 > n)
        return 0;
    switch (be32(p + 4)) {
    case 2020:
    case 2021:
        return 1;
    case 2060:
        return 2;
    default:
        return 0;
    }
}

using status_parser = int (*)(zep_message_context *, const uint8_t *, uint64_t);

// Every parser listed must agree with zep_parse_status_reply on every frame, so one with different
// results cannot be added here.
constexpr status_parser kStatusNames[] = {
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

// Required places left out are refused (6) before anything is read.
void null_places(const uint8_t *bytes, uint64_t count)
{
    char text[4];
    uint64_t size = sizeof text;
    int32_t number = 0;
    TRZEP_LOCK *lock = nullptr;
    FUZZ_CHECK(zep_parse_queue_upstream_reply(nullptr, bytes, count, nullptr) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_get_channel_variable_reply(nullptr, bytes, count, nullptr, text, &size) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_get_channel_variable_reply(nullptr, bytes, count, &number, nullptr, &size) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_get_channel_variable_reply(nullptr, bytes, count, &number, text, nullptr) ==
               TRZEP_INVALID_PARAMETER);
    // The location parsers test for a whole frame first.
    const int no_size = count >= 4 && uint64_t{be32(bytes)} + 4 <= count ? TRZEP_INVALID_PARAMETER
                                                                          : TRZEP_ERROR;
    // An empty frame must give TRZEP_ERROR here, while four zero bytes form a whole frame and give
    // TRZEP_INVALID_PARAMETER.
    FUZZ_CHECK(zep_parse_get_update_location_reply(nullptr, bytes, count, text, nullptr) == no_size);
    FUZZ_CHECK(zep_parse_get_update_location_wchar_reply(nullptr, bytes, count, text, nullptr) ==
               no_size);
    FUZZ_CHECK(zep_parse_get_configuration_string_reply(nullptr, bytes, count, nullptr, &size) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_get_configuration_string2_reply(nullptr, bytes, count, text, nullptr) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_lock_update_reply(nullptr, bytes, count, nullptr, 1, &lock) ==
               TRZEP_INVALID_PARAMETER);
    FUZZ_CHECK(zep_parse_lock_update_reply(nullptr, bytes, count, "pkg", 1, nullptr) ==
               TRZEP_INVALID_PARAMETER);
    // Both still hold their starting values, which shows that none of the refused calls wrote to
    // the places it did get.
    FUZZ_CHECK(lock == nullptr && size == sizeof text);
    // Without a buffer the location parsers only report a size.
    for (int wide = 0; wide < 2; ++wide) {
        uint64_t needed = 0;
        const int r = wide != 0
                          ? zep_parse_get_update_location_wchar_reply(nullptr, bytes, count, nullptr, &needed)
                          : zep_parse_get_update_location_reply(nullptr, bytes, count, nullptr, &needed);
        FUZZ_CHECK(one_of(r, {TRZEP_ERROR, TRZEP_BUFFER_TOO_SMALL}));
    }
    FUZZ_CHECK(zep_classify_notification(nullptr, count) == 0);
    FUZZ_CHECK(zep_parse_status_reply(nullptr, nullptr, count) == TRZEP_INVALID_PARAMETER);
}

// A caller buffer of exactly `bytes` bytes.
struct exact_buffer {
    // A size of 0 still gives a non-null block, so a capacity of 0 tests a buffer without room,
    // not a missing one.
    explicit exact_buffer(uint64_t bytes) : block(new uint8_t[bytes]), size(bytes) {}
    std::unique_ptr<uint8_t[]> block;
    uint64_t size;
};

void status_parsers(const uint8_t *bytes, uint64_t count)
{
    const int status = zep_parse_status_reply(nullptr, bytes, count);
    FUZZ_CHECK(one_of(status, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                               TRZEP_INVALID_PARAMETER}));
    FUZZ_CHECK(status == expected_status(bytes, count));
    for (status_parser parse : kStatusNames)
        FUZZ_CHECK(parse(nullptr, bytes, count) == status);
    // This one must succeed whatever the frame holds, even when it is empty, so it is kept out of
    // kStatusNames.
    FUZZ_CHECK(zep_parse_unregister_progress_notification2_reply(nullptr, bytes, count) == TRZEP_OK);

    int32_t identifier = 0x5A5A5A5A;
    const int queued = zep_parse_queue_upstream_reply(nullptr, bytes, count, &identifier);
    FUZZ_CHECK(one_of(queued, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                               TRZEP_INVALID_PARAMETER}));
    // The starting pattern makes a stray write visible: a parse that fails must leave the caller's
    // place alone.
    FUZZ_CHECK(queued == TRZEP_OK || identifier == 0x5A5A5A5A);

    TRZEP_LOCK *lock = nullptr;
    const int locked = zep_parse_lock_update_reply(nullptr, bytes, count, "pkg", 3, &lock);
    FUZZ_CHECK(one_of(locked, {TRZEP_OK, TRZEP_LOCK_ERROR}));
    FUZZ_CHECK((locked == TRZEP_OK) == (lock != nullptr));
    if (lock != nullptr) {
        FUZZ_CHECK(std::strcmp(lock->name, "pkg") == 0 && lock->version == 3);
        // The name is a separate block reached through the record, so it is released first.
        std::free(lock->name);
        std::free(lock);
    }
}

void data_parsers(const uint8_t *bytes, uint64_t count, uint64_t capacity)
{
    {
        exact_buffer value(capacity);
        int32_t attribute = 0;
        uint64_t size = capacity;
        const int r = zep_parse_get_channel_variable_reply(nullptr, bytes, count, &attribute,
                                                           value.block.get(), &size);
        FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                              TRZEP_INVALID_PARAMETER, TRZEP_BUFFER_TOO_SMALL}));
        // On entry size is the room, on return the size of the value. With a capacity of 16,
        // success allows at most 16 and TRZEP_BUFFER_TOO_SMALL needs at least 17.
        FUZZ_CHECK(r != TRZEP_OK || size <= capacity);
        FUZZ_CHECK(r != TRZEP_BUFFER_TOO_SMALL || size > capacity);
    }
    for (int wide = 0; wide < 2; ++wide) {
        // The wide parser counts its room in units of four bytes: a capacity of 10 needs a 40-byte
        // block, though size still says 10.
        exact_buffer text(wide != 0 ? capacity * 4 : capacity);
        uint64_t size = capacity;
        const int r = wide != 0 ? zep_parse_get_update_location_wchar_reply(
                                      nullptr, bytes, count, text.block.get(), &size)
                                : zep_parse_get_update_location_reply(
                                      nullptr, bytes, count,
                                      reinterpret_cast<char *>(text.block.get()), &size);
        FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                              TRZEP_BUFFER_TOO_SMALL}));
        // Given a buffer, the location parsers must leave size as it was on every result, unlike
        // the other parsers in this function.
        FUZZ_CHECK(size == capacity);
    }
    using string_parser = int (*)(zep_message_context *, const uint8_t *, uint64_t, char *,
                                  uint64_t *);
    for (string_parser parse :
         {zep_parse_get_configuration_string_reply, zep_parse_get_configuration_string2_reply}) {
        exact_buffer text(capacity);
        uint64_t size = capacity;
        const int r = parse(nullptr, bytes, count, reinterpret_cast<char *>(text.block.get()),
                            &size);
        FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                              TRZEP_BUFFER_TOO_SMALL}));
        FUZZ_CHECK(r != TRZEP_OK || size <= capacity);
        FUZZ_CHECK(r != TRZEP_BUFFER_TOO_SMALL || size > capacity);
    }
}

void value_parsers(const uint8_t *bytes, uint64_t count, uint8_t nulls)
{
    int32_t value = 0;
    int32_t *place = (nulls & 1) != 0 ? nullptr : &value;
    for (auto parse : {zep_parse_get_statistics_int_reply, zep_parse_get_configuration_int_reply,
                       zep_parse_get_latest_update_version_reply}) {
        FUZZ_CHECK(one_of(parse(nullptr, bytes, count, place),
                          {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR}));
    }

    int32_t numbers[3];
    // Starts as a non-null pointer that free() must never get, so a parser that fails without
    // clearing it is caught below.
    char *text = reinterpret_cast<char *>(&numbers);  // must be cleared
    uint32_t length = 0;
    const int r = zep_parse_progress_notification(
        nullptr, bytes, count, (nulls & 2) != 0 ? nullptr : &numbers[0],
        (nulls & 4) != 0 ? nullptr : &numbers[1], (nulls & 8) != 0 ? nullptr : &numbers[2],
        (nulls & 16) != 0 ? nullptr : &text, (nulls & 32) != 0 ? nullptr : &length);
    FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR}));
    // With bit 16 set the parser never saw text, which still points at the stack array and must
    // not be freed.
    if ((nulls & 16) == 0) {
        FUZZ_CHECK(text == nullptr || r == TRZEP_OK);
        std::free(text);
    }
    const int kind = zep_classify_notification(bytes, count);
    FUZZ_CHECK(kind == expected_kind(bytes, count));
    // The check runs one way only: a frame of kind 1 may still be refused by the progress parser.
    FUZZ_CHECK(r != TRZEP_OK || kind == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint64_t capacity = in.u8();
    const uint8_t nulls = in.u8();
    const std::string rest = in.rest();
    // The parsers get this copy and not the string's own storage, where a terminator and perhaps
    // spare room behind the bytes would hide a short overrun.
    const std::unique_ptr<uint8_t[]> bytes(exact_copy(rest));
    status_parsers(bytes.get(), rest.size());
    data_parsers(bytes.get(), rest.size(), capacity);
    value_parsers(bytes.get(), rest.size(), nulls);
    null_places(bytes.get(), rest.size());
    return 0;
}
