// Field codec: size, encoding and decoding passes over a tag list.
#include "trzep/trl_pack.h"

#include <cstdlib>
#include <cstring>

#include "wire/trl_be32.h"

// Turns a tagged argument list into big-endian bytes and back. Each tag is followed by its
// arguments and PACK_END closes the list; the list carries no types, so the argument types must
// match the tag exactly. Callers size first, then encode into a block of at least that size, which
// is why the size and encode passes must handle the same tags alike. The public functions only
// prepare the list: the va_list forms walk a copy, the variadic ones their own. A result of 0
// means failure, but also a list that yields no bytes.
#define TRL_INLINE inline __attribute__((always_inline))

namespace {

// Only the low 16 bits survive: 0x12345 is stored as 0x23 0x45.
TRL_INLINE void store_be16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// Null with length 0 is how callers send an absent text; memcpy must not see it.
TRL_INLINE void copy_bytes(uint8_t *out, const void *bytes, uint32_t length)
{
    if (length != 0)
        std::memcpy(out, bytes, length);
}

// A blob's copy with a terminating NUL, or null when it cannot be had.
uint8_t *copy_blob(const uint8_t *bytes, uint32_t length)
{
    // Adding 1 in 64 bits keeps the largest 32-bit length from wrapping to 0. A zero-length blob
    // still gets a one-byte block, so null always means that the allocation failed. The caller
    // frees the copy.
    auto *copy = static_cast<uint8_t *>(std::malloc(uint64_t{length} + 1));
    if (copy != nullptr) {
        copy_bytes(copy, bytes, length);
        copy[length] = 0;
    }
    return copy;
}

// The passes walk a list of the calling frame (by reference), so that once
// inlined the walk's state can stay in registers. Lengths are read as
// unsigned 32-bit values in every pass, so sizing and encoding always agree.
TRL_INLINE uint64_t size_pass(va_list &fields)
{
    uint64_t size = 0;
    for (;;) {
        switch (va_arg(fields, int)) {
        // Small integers arrive promoted to int in a variadic call, so they must be read as int
        // here and in the encoder.
        case PACK_U8:
            (void)va_arg(fields, int);
            size += 1;
            break;
        case PACK_U16:
            (void)va_arg(fields, int);
            size += 2;
            break;
        case PACK_U32:
            (void)va_arg(fields, uint32_t);
            size += 4;
            break;
        case PACK_BLOB:
            (void)va_arg(fields, const void *);
            // A blob takes a four-byte length word plus its bytes. One U8, one U32 and a
            // three-byte blob come to 1 + 4 + 7 = 12.
            size += 4 + uint64_t{va_arg(fields, uint32_t)};
            break;
        case PACK_RAW:
            (void)va_arg(fields, const void *);
            size += va_arg(fields, uint32_t);
            break;
        case PACK_END:
            return size;
        // The arguments behind an unknown tag cannot be stepped over, so the walk gives up.
        default:
            return 0;
        }
    }
}

// Checks the bound before each field and returns 0 at the first that does not fit. Fields already
// written stay in the destination, so its contents mean nothing after a 0.
TRL_INLINE uint64_t encode_pass(void *destination, uint64_t bound, va_list &fields)
{
    auto *out = static_cast<uint8_t *>(destination);
    uint64_t written = 0;
    for (;;) {
        switch (va_arg(fields, int)) {
        case PACK_U8:
            if (written + 1 > bound)
                return 0;
            out[written] = static_cast<uint8_t>(va_arg(fields, int));
            written += 1;
            break;
        case PACK_U16:
            if (written + 2 > bound)
                return 0;
            store_be16(out + written, static_cast<uint32_t>(va_arg(fields, int)));
            written += 2;
            break;
        case PACK_U32:
            if (written + 4 > bound)
                return 0;
            trl_store_be32(out + written, va_arg(fields, uint32_t));
            written += 4;
            break;
        case PACK_BLOB: {
            const void *bytes = va_arg(fields, const void *);
            const uint32_t length = va_arg(fields, uint32_t);
            if (written + 4 + length > bound)
                return 0;
            trl_store_be32(out + written, length);
            // The three bytes "abc" become 00 00 00 03 61 62 63.
            copy_bytes(out + written + 4, bytes, length);
            written += 4 + uint64_t{length};
            break;
        }
        // Raw bytes go out without a length word, so the reader has to know their extent some
        // other way. The decoder has no case for this tag and returns 0 on it.
        case PACK_RAW: {
            const void *bytes = va_arg(fields, const void *);
            const uint32_t length = va_arg(fields, uint32_t);
            if (written + length > bound)
                return 0;
            copy_bytes(out + written, bytes, length);
            written += length;
            break;
        }
        case PACK_END:
            return written;
        default:
            return 0;
        }
    }
}

// Fills the caller's places field by field; a null place skips its field but still advances. When
// a later field does not fit the result is 0, yet places already filled keep their values,
// including blob copies the caller then owns.
TRL_INLINE uint64_t decode_pass(const void *data, uint64_t available, va_list &fields)
{
    const auto *in = static_cast<const uint8_t *>(data);
    if (in == nullptr)
        available = 0;
    uint64_t used = 0;
    for (;;) {
        switch (va_arg(fields, int)) {
        case PACK_U8: {
            if (used + 1 > available)
                return 0;
            auto *place = va_arg(fields, uint8_t *);
            if (place != nullptr)
                *place = in[used];
            used += 1;
            break;
        }
        case PACK_U16: {
            if (used + 2 > available)
                return 0;
            // The place for a 16-bit field is a full uint32_t, unlike the 8-bit one, so passing a
            // pointer to a uint16_t would overwrite its neighbour.
            auto *place = va_arg(fields, uint32_t *);
            if (place != nullptr)
                *place = static_cast<uint32_t>(in[used]) << 8 | in[used + 1];
            used += 2;
            break;
        }
        case PACK_U32: {
            if (used + 4 > available)
                return 0;
            auto *place = va_arg(fields, uint32_t *);
            if (place != nullptr)
                *place = trl_load_be32(in + used);
            used += 4;
            break;
        }
        case PACK_BLOB: {
            // The length word must be present before it is read, and its blob is checked against
            // the remaining bytes afterwards. With 10 bytes available and a length of 7, 4 + 7 =
            // 11 is too much and nothing is allocated.
            if (used + 4 > available)
                return 0;
            auto *bytes_place = va_arg(fields, uint8_t **);
            auto *length_place = va_arg(fields, uint32_t *);
            const uint32_t length = trl_load_be32(in + used);
            if (used + 4 + length > available)
                return 0;
            if (bytes_place != nullptr)
                *bytes_place = copy_blob(in + used + 4, length);
            // The length is stored even when the copy could not be allocated, so callers must test
            // the pointer and not the length.
            if (length_place != nullptr)
                *length_place = length;
            used += 4 + uint64_t{length};
            break;
        }
        case PACK_END:
            return used;
        default:
            return 0;
        }
    }
}

}  // namespace

extern "C" {

// Leaves the caller's list where it was, which lets trl_buffer_pack size and then encode from the
// same list.
uint64_t trl_vpack_size(va_list fields)
{
    va_list walk;
    va_copy(walk, fields);
    const uint64_t size = size_pass(walk);
    va_end(walk);
    return size;
}

// Ignores the first two parameters; they mirror trl_pack, so one argument list serves both calls.
uint64_t trl_pack_size(void *destination, uint64_t bound, ...)
{
    (void)destination;
    (void)bound;
    va_list fields;
    va_start(fields, bound);
    const uint64_t size = size_pass(fields);
    va_end(fields);
    return size;
}

uint64_t trl_vpack(void *destination, uint64_t bound, va_list fields)
{
    va_list walk;
    va_copy(walk, fields);
    const uint64_t written = encode_pass(destination, bound, walk);
    va_end(walk);
    return written;
}

uint64_t trl_pack(void *destination, uint64_t bound, ...)
{
    va_list fields;
    va_start(fields, bound);
    const uint64_t written = encode_pass(destination, bound, fields);
    va_end(fields);
    return written;
}

// Sizes the list, allocates exactly that much and encodes into it; the caller frees the block. On
// failure the block is null and the size 0.
uint64_t trl_pack_alloc(uint8_t **block, uint64_t *size, ...)
{
    if (block != nullptr)
        *block = nullptr;
    if (size != nullptr)
        *size = 0;

    va_list fields, again;
    va_start(fields, size);
    va_copy(again, fields);
    const uint64_t needed = size_pass(fields);
    va_end(fields);

    uint64_t written = 0;
    uint8_t *made = nullptr;
    if (needed != 0 && block == nullptr) {
        written = needed;  // nowhere to hand a block: only the size is wanted
    } else if (needed != 0) {
        made = static_cast<uint8_t *>(std::malloc(needed));
        if (made != nullptr)
            written = encode_pass(made, needed, again);
        // Covers a failed allocation as well as a failed encode, as free accepts null.
        if (written == 0) {
            std::free(made);
            made = nullptr;
        }
    }
    va_end(again);

    if (written == 0)
        return 0;
    if (block != nullptr)
        *block = made;
    if (size != nullptr)
        *size = written;
    return written;
}

uint64_t trl_vunpack(const void *data, uint64_t available, va_list fields)
{
    va_list walk;
    va_copy(walk, fields);
    const uint64_t used = decode_pass(data, available, walk);
    va_end(walk);
    return used;
}

uint64_t trl_unpack(const void *data, uint64_t available, ...)
{
    va_list fields;
    va_start(fields, available);
    const uint64_t used = decode_pass(data, available, fields);
    va_end(fields);
    return used;
}

}  // extern "C"
