// Fuzz target: the monitor's handling of one progress record, fed from
// bytes as if a connection had delivered them and closed. The input is also
// handed to the printer directly as a whole record of its own length. The
// result must be the one the record's shape calls for, and nothing may be
// read outside the bytes given or the block allocated.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tool/zp_console.h"
#include "tool/zp_record.h"

namespace {

int32_t host_word(const uint8_t *at)
{
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// What taking the record must give: the length word decides how much is
// read into a zero-filled block, the kind where its name starts.
int expected_take(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (size < 4)
        return EBADMSG;
    const int32_t length = host_word(data);
    if (length < static_cast<int32_t>(zep_event_head_size))
        return EBADMSG;
    if (length > zp_record_max)
        return EMSGSIZE;
    std::vector<uint8_t> block(static_cast<size_t>(length), 0);
    std::memcpy(block.data(), data, std::min(size, block.size()));
    const int32_t kind = host_word(block.data() + 8);
    size_t name_at;
    if (kind == ZEP_EVENT_COMPLETED)
        name_at = zep_completed_name_offset;
    else if (kind == ZEP_EVENT_STATE)
        name_at = zep_state_name_offset;
    else
        return 0;
    if (block.size() <= name_at)
        return EBADMSG;
    return std::memchr(block.data() + name_at, 0, block.size() - name_at) != nullptr ? 0 : EBADMSG;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_print_threshold(9);  // every line is formatted
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(zp_handle_record_bytes(data, size) == expected_take(data, size));
    const int printed = zp_print_event(data, size);
    FUZZ_CHECK(printed == 0 || printed == EBADMSG);
    if (size < zep_event_head_size)
        FUZZ_CHECK(printed == EBADMSG);
    return 0;
}
