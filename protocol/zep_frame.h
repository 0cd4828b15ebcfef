// Frames of the agent's protocol: a 32-bit big-endian length word counting
// the bytes after it, the 32-bit packet type, then the packet's fields.
#ifndef TRZEP_PROTOCOL_ZEP_FRAME_H
#define TRZEP_PROTOCOL_ZEP_FRAME_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "protocol/zep_request_layouts.h"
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

namespace zep_frame_detail {

inline uint64_t field_size(zep_u32) { return 4; }
inline uint64_t field_size(zep_blob field) { return 4 + uint64_t{field.length}; }

[[gnu::always_inline]] inline uint8_t *put_field(uint8_t *out, zep_u32 field)
{
    trl_store_be32(out, field.value);
    return out + 4;
}

// Null bytes with length 0 are how an absent text travels.
[[gnu::always_inline]] inline uint8_t *put_field(uint8_t *out, zep_blob field)
{
    trl_store_be32(out, field.length);
    if (field.length != 0)
        std::memcpy(out + 4, field.bytes, field.length);
    return out + 4 + field.length;
}

template <uint32_t Type, typename... Fields>
uint64_t frame_size(const zep_request_layout<Type, Fields...> *,
                    std::type_identity_t<Fields>... fields)
{
    return (uint64_t{8} + ... + field_size(fields));
}

template <uint32_t Type, typename... Fields>
void put_frame(const zep_request_layout<Type, Fields...> *, uint8_t *out, uint64_t size,
               std::type_identity_t<Fields>... fields)
{
    trl_store_be32(out, static_cast<uint32_t>(size - 4));
    trl_store_be32(out + 4, Type);
    out += 8;
    ((out = put_field(out, fields)), ...);
}

}  // namespace zep_frame_detail

// Size in bytes of the frame of one request of `Layout`, which takes
// exactly its fields in order.
template <typename Layout, typename... Values>
uint64_t zep_frame_size(Values... values)
{
    return zep_frame_detail::frame_size(static_cast<const Layout *>(nullptr), values...);
}

// Writes that frame, `size` bytes as zep_frame_size gave them for the same
// values, at `out`: the same bytes as the codec gives for the layout's
// fields behind their length word and type, in one walk over the fields.
template <typename Layout, typename... Values>
void zep_frame_put(uint8_t *out, uint64_t size, Values... values)
{
    zep_frame_detail::put_frame(static_cast<const Layout *>(nullptr), out, size, values...);
}

// Encodes one request of `Layout` into a new block of exactly its size. True
// on success, when *block (freed by the caller with free()) and *size are
// written; on failure (no memory) the caller's places are left alone.
template <typename Layout, typename... Values>
bool zep_pack_frame(uint8_t **block, uint64_t *size, Values... values)
{
    const uint64_t length = zep_frame_size<Layout>(values...);
    auto *packed = static_cast<uint8_t *>(std::malloc(length));
    if (packed == nullptr)
        return false;
    zep_frame_put<Layout>(packed, length, values...);
    *block = packed;
    *size = length;
    return true;
}

#endif
