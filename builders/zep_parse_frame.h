// Steps that the standalone reply parsers share: the entry test, the header,
// ownership of the blob copies they decode, and the text copy rule.
#ifndef TRZEP_BUILDERS_ZEP_PARSE_FRAME_H
#define TRZEP_BUILDERS_ZEP_PARSE_FRAME_H

#include <cstdint>
#include <cstdlib>
#include <memory>

// True when `bytes` holds at least the length word and the whole frame that
// it announces. Null bytes hold nothing.
bool zep_frame_whole(const uint8_t *bytes, uint64_t count);

// The frame's length word; only after zep_frame_whole.
uint32_t zep_frame_length(const uint8_t *bytes);

// Decodes the 8-byte header into `type`; false when it cannot be had.
bool zep_frame_header(const uint8_t *bytes, uint64_t count, uint32_t *type);

struct zep_free_deleter {
    void operator()(void *block) const { std::free(block); }
};
// A blob copy made by the codec, released on every path out of a parser.
using zep_blob_copy = std::unique_ptr<uint8_t, zep_free_deleter>;

// Copies a decoded text of `length` bytes into a buffer of `capacity` bytes
// (length <= capacity): the text up to a NUL inside it, zero-padded to
// `length`, then a NUL only when there is room for it.
void zep_copy_text(char *buffer, uint64_t capacity, const uint8_t *text, uint32_t length);

#endif
