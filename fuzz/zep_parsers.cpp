// Fuzz target: every standalone reply parser and the classifier on the same
// bytes. The bytes and every caller buffer are heap blocks of exactly their
// size, so the sanitizer sees any access beyond them; results must be among
// those a parser can give, sizes must agree with them, and every copy a
// parser hands out is released here (a leak is reported at exit).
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

bool one_of(int result, std::initializer_list<int> allowed)
{
    for (int r : allowed) {
        if (r == result)
            return true;
    }
    return false;
}

// A caller buffer of exactly `bytes` bytes.
struct exact_buffer {
    explicit exact_buffer(uint64_t bytes) : block(new uint8_t[bytes]), size(bytes) {}
    std::unique_ptr<uint8_t[]> block;
    uint64_t size;
};

void status_parsers(const uint8_t *bytes, uint64_t count)
{
    const int status = zep_parse_status_reply(nullptr, bytes, count);
    FUZZ_CHECK(one_of(status, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                               TRZEP_INVALID_PARAMETER}));
    FUZZ_CHECK(zep_parse_check_now_reply(nullptr, bytes, count) == status);
    FUZZ_CHECK(zep_parse_unlock_update_reply(nullptr, bytes, count) == status);
    FUZZ_CHECK(zep_parse_unregister_progress_notification2_reply(nullptr, bytes, count) == TRZEP_OK);

    int32_t identifier = 0x5A5A5A5A;
    const int queued = zep_parse_queue_upstream_reply(nullptr, bytes, count, &identifier);
    FUZZ_CHECK(one_of(queued, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                               TRZEP_INVALID_PARAMETER}));
    FUZZ_CHECK(queued == TRZEP_OK || identifier == 0x5A5A5A5A);

    TRZEP_LOCK *lock = nullptr;
    const int locked = zep_parse_lock_update_reply(nullptr, bytes, count, "pkg", 3, &lock);
    FUZZ_CHECK(one_of(locked, {TRZEP_OK, TRZEP_LOCK_ERROR}));
    FUZZ_CHECK((locked == TRZEP_OK) == (lock != nullptr));
    if (lock != nullptr) {
        FUZZ_CHECK(std::strcmp(lock->name, "pkg") == 0 && lock->version == 3);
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
        FUZZ_CHECK(r != TRZEP_OK || size <= capacity);
        FUZZ_CHECK(r != TRZEP_BUFFER_TOO_SMALL || size > capacity);
    }
    for (int wide = 0; wide < 2; ++wide) {
        exact_buffer text(wide != 0 ? capacity * 4 : capacity);
        uint64_t size = capacity;
        const int r = wide != 0 ? zep_parse_get_update_location_wchar_reply(
                                      nullptr, bytes, count, text.block.get(), &size)
                                : zep_parse_get_update_location_reply(
                                      nullptr, bytes, count,
                                      reinterpret_cast<char *>(text.block.get()), &size);
        FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR, TRZEP_INTERNAL_ERROR,
                              TRZEP_BUFFER_TOO_SMALL}));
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
    char *text = reinterpret_cast<char *>(&numbers);  // must be cleared
    uint32_t length = 0;
    const int r = zep_parse_progress_notification(
        nullptr, bytes, count, (nulls & 2) != 0 ? nullptr : &numbers[0],
        (nulls & 4) != 0 ? nullptr : &numbers[1], (nulls & 8) != 0 ? nullptr : &numbers[2],
        (nulls & 16) != 0 ? nullptr : &text, (nulls & 32) != 0 ? nullptr : &length);
    FUZZ_CHECK(one_of(r, {TRZEP_OK, TRZEP_ERROR}));
    if ((nulls & 16) == 0) {
        FUZZ_CHECK(text == nullptr || r == TRZEP_OK);
        std::free(text);
    }
    const int kind = zep_classify_notification(bytes, count);
    FUZZ_CHECK(one_of(kind, {0, 1, 2}));
    FUZZ_CHECK(r != TRZEP_OK || kind == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint64_t capacity = in.u8();
    const uint8_t nulls = in.u8();
    const std::string rest = in.rest();
    const std::unique_ptr<uint8_t[]> bytes(exact_copy(rest));
    status_parsers(bytes.get(), rest.size());
    data_parsers(bytes.get(), rest.size(), capacity);
    value_parsers(bytes.get(), rest.size(), nulls);
    return 0;
}
