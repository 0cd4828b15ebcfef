// The simulator's own field codec and framing, written apart from the
// client library's so that each side checks the other to the byte.
#ifndef ZEP_SIM_CODEC_H
#define ZEP_SIM_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Appends fields: integers as 4 bytes big-endian, blobs as a 4-byte
// big-endian length and the bytes.
class FieldWriter {
public:
    FieldWriter &u32(uint32_t value);
    FieldWriter &blob(std::string_view bytes);
    const std::string &bytes() const { return out_; }

private:
    std::string out_;
};

// Takes fields off the front of a frame's body. A failed read consumes
// nothing and leaves the output untouched.
class FieldReader {
public:
    explicit FieldReader(std::string_view body) : body_(body) {}
    bool u32(uint32_t &value);
    bool blob(std::string &bytes);
    size_t remaining() const { return body_.size() - pos_; }

private:
    std::string_view body_;
    size_t pos_ = 0;
};

uint32_t load_be32(const char *bytes);

// A whole frame: length word (4 + body size), type, body.
std::string make_frame(uint32_t type, std::string_view body);

enum class FrameScan { incomplete, whole, malformed };

// Looks at the front of `input`. `whole` sets `frame_size` to the bytes of
// the first frame; `malformed` means a length word below 4 or above `limit`.
FrameScan scan_frame(std::string_view input, uint32_t limit, size_t &frame_size);

}  // namespace sim

#endif
