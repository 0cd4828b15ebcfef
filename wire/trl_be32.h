// The protocol's 32-bit big-endian word, read and written in one place for
// the codec, the framing and every reader of a frame's length word.
#ifndef TRZEP_WIRE_TRL_BE32_H
#define TRZEP_WIRE_TRL_BE32_H

#include <cstdint>

// Always inlined: the codec's passes store and load one per field.
[[gnu::always_inline]] inline void trl_store_be32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

[[gnu::always_inline]] inline uint32_t trl_load_be32(const uint8_t *in)
{
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

#endif
