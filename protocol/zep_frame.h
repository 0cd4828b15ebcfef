// Frames of the agent's protocol: a 32-bit big-endian length word counting
// the bytes after it, the 32-bit packet type, then the packet's fields.
#ifndef TRZEP_PROTOCOL_ZEP_FRAME_H
#define TRZEP_PROTOCOL_ZEP_FRAME_H

#include <cstdint>

#include "trzep/trl_pack.h"
#include "wire/trl_be32.h"

// The length word at the front of `bytes` (at least 4 of them).
inline uint32_t zep_frame_length(const uint8_t *bytes)
{
    return trl_load_be32(bytes);
}

// True when the `count` bytes at `bytes` hold the length word and the whole
// frame that it announces. Null bytes hold nothing.
inline bool zep_frame_whole(const uint8_t *bytes, uint64_t count)
{
    return bytes != nullptr && count >= 4 && uint64_t{zep_frame_length(bytes)} + 4 <= count;
}

// Decodes the 8-byte header into `type`; false when it cannot be had.
bool zep_frame_header(const uint8_t *bytes, uint64_t count, uint32_t *type);

// Encodes one request of `Layout` into a new block of exactly its size: the
// frame is packed with a placeholder length word, which is then overwritten
// by the block's size less the word itself. True on success, when *block
// (freed by the caller with free()) and *size are written; on failure the
// caller's places are left alone.
template <typename Layout, typename... Values>
bool zep_pack_frame(uint8_t **block, uint64_t *size, Values... values)
{
    uint8_t *packed = nullptr;
    uint64_t length = 0;
    Layout::with_fields(
        [&](auto... fields) {
            return trl_pack_alloc(&packed, &length, PACK_U32, 0u, PACK_U32, Layout::type,
                                  fields..., PACK_END);
        },
        values...);
    if (packed == nullptr)
        return false;
    trl_store_be32(packed, static_cast<uint32_t>(length - 4));
    *block = packed;
    *size = length;
    return true;
}

#endif
