// Reading a frame's header.
#include "protocol/zep_frame.h"

bool zep_frame_header(const uint8_t *bytes, uint64_t count, uint32_t *type)
{
    // Both 4-byte words must decode; the length is dropped, never compared with count.
    return trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, type, PACK_END) == 8;
}
