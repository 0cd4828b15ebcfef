// Steps that the standalone reply parsers share.
#include "builders/zep_parse_frame.h"

#include <cassert>
#include <cstring>

void zep_copy_text(char *buffer, uint64_t capacity, const uint8_t *text, uint32_t length)
{
    assert(length <= capacity);
    // The search stops at length, so a text without a NUL is used whole. "ab\0cd" of length 5
    // gives used 2 and three zeros.
    const auto *nul = static_cast<const uint8_t *>(std::memchr(text, 0, length));
    const size_t used = nul != nullptr ? static_cast<size_t>(nul - text) : length;
    std::memcpy(buffer, text, used);
    std::memset(buffer + used, 0, length - used);
    if (length < capacity)
        buffer[length] = '\0';
}
