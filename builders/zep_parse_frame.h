// Steps that the standalone reply parsers share beside the frame's own
// (protocol/zep_frame.h): ownership of the blob copies they decode and the
// text copy rule.
#ifndef TRZEP_BUILDERS_ZEP_PARSE_FRAME_H
#define TRZEP_BUILDERS_ZEP_PARSE_FRAME_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "protocol/zep_frame.h"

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
