/*
 * Writes integers and byte strings as the fields of a frame body, reads them back, and finds where
 * the first frame in a run of bytes ends. make_frame builds its header with FieldWriter, while
 * FieldReader and scan_frame both decode through load_be32, which does no bounds check, so each of
 * them tests the size first.
 */
#include "codec.h"

namespace sim {

FieldWriter &FieldWriter::u32(uint32_t value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out_.append(b, 4);
    return *this;
}

FieldWriter &FieldWriter::blob(std::string_view bytes)
{
    u32(static_cast<uint32_t>(bytes.size()));
    out_.append(bytes);
    return *this;
}

uint32_t load_be32(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

bool FieldReader::u32(uint32_t &value)
{
    if (remaining() < 4)
        return false;
    value = load_be32(body_.data() + pos_);
    pos_ += 4;
    return true;
}

bool FieldReader::blob(std::string &bytes)
{
    if (remaining() < 4)
        return false;
    const uint32_t length = load_be32(body_.data() + pos_);
    // Compared by subtraction because length + 4 could wrap where size_t has 32 bits; the test
    // above keeps remaining() - 4 from going below zero.
    if (length > remaining() - 4)
        return false;
    bytes.assign(body_.substr(pos_ + 4, length));
    pos_ += 4 + size_t(length);
    return true;
}

std::string make_frame(uint32_t type, std::string_view body)
{
    FieldWriter header;
    // The length word counts the type but not itself: a 10-byte body gives 14, and a frame of 18
    // bytes.
    header.u32(static_cast<uint32_t>(body.size() + 4)).u32(type);
    std::string frame = header.bytes();
    frame.append(body);
    return frame;
}

FrameScan scan_frame(std::string_view input, uint32_t limit, size_t &frame_size)
{
    if (input.size() < 4)
        return FrameScan::incomplete;
    const uint32_t length = load_be32(input.data());
    // Judged as soon as four bytes are in, so a bad length is reported without waiting for its
    // body.
    if (length < 4 || length > limit)
        return FrameScan::malformed;
    if (input.size() - 4 < length)
        return FrameScan::incomplete;
    frame_size = size_t(length) + 4;
    return FrameScan::whole;
}

}  // namespace sim
