// Steps that the standalone reply parsers share.
#include "builders/zep_parse_frame.h"

#include <cassert>
#include <cstring>

#include "trzep/trl_pack.h"

uint32_t zep_frame_length(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

bool zep_frame_whole(const uint8_t *bytes, uint64_t count)
{
    return bytes != nullptr && count >= 4 && uint64_t{zep_frame_length(bytes)} + 4 <= count;
}

bool zep_frame_header(const uint8_t *bytes, uint64_t count, uint32_t *type)
{
    return trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, type, PACK_END) == 8;
}

void zep_copy_text(char *buffer, uint64_t capacity, const uint8_t *text, uint32_t length)
{
    assert(length <= capacity);
    const auto *nul = static_cast<const uint8_t *>(std::memchr(text, 0, length));
    const size_t used = nul != nullptr ? static_cast<size_t>(nul - text) : length;
    std::memcpy(buffer, text, used);
    std::memset(buffer + used, 0, length - used);
    if (length < capacity)
        buffer[length] = '\0';
}
