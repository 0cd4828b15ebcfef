/*
 * Checks the field codec of the wire messages: a list of tags and values, closed by PACK_END, is
 * sized, written to bytes and read back. Many tests use one mixed list and its known bytes,
 * kMixed, so encoding and decoding are held to fixed bytes rather than to each other. Integers go
 * high byte first, and a blob carries a 4-byte length before its text. A call returns the bytes
 * needed, written or used, and 0 on failure, even if earlier fields were already handled. Blocks
 * from trl_pack_alloc and decoded blobs belong to the caller, who frees them.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "trzep/trl_pack.h"

namespace {

using testutil::hex;

std::string bytes_of(const uint8_t *data, uint64_t length)
{
    return std::string(reinterpret_cast<const char *>(data), length);
}

// The mixed list used throughout: every encodable tag once.
const std::string kMixed("\x12\x34\x56\x78\x9a\xbc\xde\x00\x00\x00\x03" "abc" "xy", 16);

// The fields take 1, 2, 4, 4 + 3 and 2 bytes, which gives the 16 of kMixed. The bound is the
// caller's, so that short ones can be tried.
uint64_t pack_mixed(void *out, uint64_t bound)
{
    return trl_pack(out, bound, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32, 0x789ABCDEu,
                    PACK_BLOB, "abc", 3u, PACK_RAW, "xy", 2u, PACK_END);
}

TEST(Pack, MixedListEncodesToItsSixteenBytes)
{
    // The size pass writes nothing, so it accepts a null place and a bound of 0 and still gives
    // the full size.
    EXPECT_EQ(trl_pack_size(nullptr, 0, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32, 0x789ABCDEu,
                            PACK_BLOB, "abc", 3u, PACK_RAW, "xy", 2u, PACK_END),
              16u);
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(pack_mixed(out, sizeof out), 16u);
    EXPECT_EQ(hex(bytes_of(out, 16)), hex(kMixed));
    EXPECT_EQ(out[16], 0xEE) << "wrote past the encoded size";

    uint8_t *block = nullptr;
    uint64_t size = 99;
    ASSERT_EQ(trl_pack_alloc(&block, &size, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32, 0x789ABCDEu,
                             PACK_BLOB, "abc", 3u, PACK_RAW, "xy", 2u, PACK_END),
              16u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(hex(bytes_of(block, size)), hex(kMixed));
    std::free(block);
}

TEST(Pack, BoundIsExact)
{
    uint8_t out[16];
    EXPECT_EQ(pack_mixed(out, 15), 0u);
    EXPECT_EQ(pack_mixed(out, 16), 16u);
    // A failing field leaves the earlier ones written.
    std::memset(out, 0, sizeof out);
    // The integers take 7 bytes and the blob needs 7 more, which goes past 12. After a failure the
    // output can hold part of an encoding, so the return value has to be checked.
    EXPECT_EQ(pack_mixed(out, 12), 0u);
    EXPECT_EQ(hex(bytes_of(out, 7)), hex(kMixed.substr(0, 7)));
    EXPECT_EQ(trl_pack(out, 0, PACK_U8, 1, PACK_END), 0u);
    EXPECT_EQ(trl_pack(out, 1, PACK_U16, 1, PACK_END), 0u);
    EXPECT_EQ(trl_pack(out, 3, PACK_U32, 1, PACK_END), 0u);
    // The 4 bytes would hold the blob's length word, but not its one byte of text.
    EXPECT_EQ(trl_pack(out, 4, PACK_BLOB, "a", 1u, PACK_END), 0u);
    EXPECT_EQ(trl_pack(out, 1, PACK_RAW, "ab", 2u, PACK_END), 0u);
}

TEST(Pack, IntegersKeepOnlyTheirLowBits)
{
    uint8_t out[7];
    // Higher bits are dropped without an error: 0x1FF becomes ff and 0x12345 becomes 23 45.
    ASSERT_EQ(trl_pack(out, sizeof out, PACK_U8, 0x1FF, PACK_U16, 0x12345, PACK_U32, 0xFFFFFFFFu,
                       PACK_END),
              7u);
    EXPECT_EQ(hex(bytes_of(out, 7)), "ff 23 45 ff ff ff ff");
}

TEST(Pack, StatisticsRequestFrameBothWays)
{
    const std::string expected =
        std::string("\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0c", 12) + "zepcommstate";

    // Patched placeholder: the whole frame in one block, length word fixed after.
    uint8_t *frame = nullptr;
    uint64_t total = 0;
    ASSERT_EQ(trl_pack_alloc(&frame, &total, PACK_U32, 0u, PACK_U32, 92u, PACK_BLOB,
                             "zepcommstate", 12u, PACK_END),
              24u);
    ASSERT_EQ(total, 24u);
    // The length word counts what follows it: 4 for the type, 4 for the blob's length and 12 for
    // the text, so 24 - 4 = 20. The bound of 4 keeps this second pass off the rest of the frame.
    ASSERT_EQ(trl_pack(frame, 4, PACK_U32, static_cast<uint32_t>(total - 4), PACK_END), 4u);
    EXPECT_EQ(hex(bytes_of(frame, total)), hex(expected));

    // Header apart: fields in their own block, then an 8-byte header.
    uint8_t *fields = nullptr;
    uint64_t fields_size = 0;
    ASSERT_EQ(trl_pack_alloc(&fields, &fields_size, PACK_BLOB, "zepcommstate", 12u, PACK_END), 16u);
    uint8_t *header = nullptr;
    uint64_t header_size = 0;
    // The fields block holds 16 bytes, and 4 for the type give the same 20 as in the patched
    // frame.
    ASSERT_EQ(trl_pack_alloc(&header, &header_size, PACK_U32, static_cast<uint32_t>(fields_size + 4),
                             PACK_U32, 92u, PACK_END),
              8u);
    EXPECT_EQ(hex(bytes_of(header, header_size) + bytes_of(fields, fields_size)), hex(expected));
    EXPECT_EQ(hex(expected), hex(testutil::frame(92, std::string("\0\0\0\x0c", 4) + "zepcommstate")));
    std::free(frame);
    std::free(fields);
    std::free(header);

    uint8_t *bare = nullptr;
    ASSERT_EQ(trl_pack_alloc(&bare, &total, PACK_U32, 0u, PACK_U32, 21u, PACK_END), 8u);
    ASSERT_EQ(trl_pack(bare, 4, PACK_U32, static_cast<uint32_t>(total - 4), PACK_END), 4u);
    EXPECT_EQ(hex(bytes_of(bare, total)), "00 00 00 04 00 00 00 15");
    std::free(bare);
}

TEST(Pack, EmptyBlobAndAbsentText)
{
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // An empty blob still writes its zero length word, while an empty raw field adds nothing. Null
    // sources are accepted here because the lengths are 0.
    ASSERT_EQ(trl_pack(out, sizeof out, PACK_BLOB, nullptr, 0u, PACK_RAW, nullptr, 0u, PACK_END), 4u);
    EXPECT_EQ(hex(bytes_of(out, 5)), "00 00 00 00 ee");

    uint8_t *copy = nullptr;
    uint32_t length = 77;
    // An empty blob decodes to an allocated block that starts with a NUL, not to a null pointer,
    // so it has to be freed like a longer one.
    ASSERT_EQ(trl_unpack(out, 4, PACK_BLOB, &copy, &length, PACK_END), 4u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(length, 0u);
    std::free(copy);
}

TEST(Pack, EmptyListAndUnknownTagsFailEveryPass)
{
    struct Case {
        const char *name;
        int tag;
    };
    const Case cases[] = {{"tag 0", 0}, {"tag 5", 5}, {"tag 7", 7}, {"tag 0x7fff", 0x7FFF},
                          {"tag -1", -1}, {"tag 0x8001", 0x8001}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[16] = {};
        EXPECT_EQ(trl_pack_size(nullptr, 0, PACK_U8, 1, c.tag, PACK_END), 0u);
        EXPECT_EQ(trl_pack(out, sizeof out, PACK_U8, 1, c.tag, PACK_END), 0u);
        // Set to a non-null address to show that a failure clears it together with the size. A
        // caller can then free the block without a check.
        uint8_t *block = reinterpret_cast<uint8_t *>(&out);
        uint64_t size = 5;
        EXPECT_EQ(trl_pack_alloc(&block, &size, PACK_U8, 1, c.tag, PACK_END), 0u);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(size, 0u);
        uint8_t first = 0;
        EXPECT_EQ(trl_unpack(kMixed.data(), kMixed.size(), PACK_U8, &first, c.tag, PACK_END), 0u);
        EXPECT_EQ(first, 0x12) << "the leading field stays decoded";
    }

    uint8_t out[4];
    EXPECT_EQ(trl_pack_size(nullptr, 0, PACK_END), 0u);
    EXPECT_EQ(trl_pack(out, sizeof out, PACK_END), 0u);
    uint8_t *block = out;
    uint64_t size = 5;
    EXPECT_EQ(trl_pack_alloc(&block, &size, PACK_END), 0u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(trl_unpack(kMixed.data(), kMixed.size(), PACK_END), 0u);
}

TEST(Pack, AllocWithoutPlacesGivesOnlyTheSize)
{
    EXPECT_EQ(trl_pack_alloc(nullptr, nullptr, PACK_U32, 1u, PACK_BLOB, "ab", 2u, PACK_END), 10u);
    uint64_t size = 0;
    EXPECT_EQ(trl_pack_alloc(nullptr, &size, PACK_U16, 1, PACK_END), 2u);
    EXPECT_EQ(size, 2u);
    uint8_t *block = nullptr;
    EXPECT_EQ(trl_pack_alloc(&block, nullptr, PACK_U16, 0x0102, PACK_END), 2u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hex(bytes_of(block, 2)), "01 02");
    std::free(block);
}

// Sizes and encodes through the v-forms, handing one started list to both.
uint64_t frame_into(uint8_t *out, uint64_t bound, uint64_t *size, ...)
{
    va_list fields;
    va_start(fields, size);
    *size = trl_vpack_size(fields);
    // The same list is walked a second time without a new va_start. This works because
    // trl_vpack_size leaves the caller's list at its first field; if it advanced the list, this
    // pass would start behind PACK_END.
    const uint64_t written = trl_vpack(out, bound, fields);
    va_end(fields);
    return written;
}

uint64_t decode_from(const char *data, uint64_t available, ...)
{
    va_list fields;
    va_start(fields, available);
    const uint64_t used = trl_vunpack(data, available, fields);
    va_end(fields);
    return used;
}

TEST(Pack, ListFormsShareOneStartedList)
{
    uint8_t out[16];
    uint64_t size = 0;
    EXPECT_EQ(frame_into(out, sizeof out, &size, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32,
                         0x789ABCDEu, PACK_BLOB, "abc", 3u, PACK_RAW, "xy", 2u, PACK_END),
              16u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(hex(bytes_of(out, 16)), hex(kMixed));
    EXPECT_EQ(frame_into(out, 15, &size, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32, 0x789ABCDEu,
                         PACK_BLOB, "abc", 3u, PACK_RAW, "xy", 2u, PACK_END),
              0u);
    EXPECT_EQ(frame_into(out, sizeof out, &size, PACK_U8, 1, 5, PACK_END), 0u);
    EXPECT_EQ(size, 0u);

    uint32_t u16 = 0, u32 = 0;
    EXPECT_EQ(decode_from(kMixed.data(), 16, PACK_U8, nullptr, PACK_U16, &u16, PACK_U32, &u32, PACK_END), 7u);
    EXPECT_EQ(u16, 0x3456u);
    EXPECT_EQ(u32, 0x789ABCDEu);
    // After 1 + 2 bytes, three of the six are left, too few for the 32-bit field.
    EXPECT_EQ(decode_from(kMixed.data(), 6, PACK_U8, nullptr, PACK_U16, nullptr, PACK_U32,
                          nullptr, PACK_END),
              0u);
}

TEST(Unpack, MixedBytesDecode)
{
    uint8_t u8 = 0;
    // The place for a 16-bit field is 32 bits wide, so a uint16_t variable there would be overrun.
    // The ones preset in u16 show that the high half is cleared.
    uint32_t u16 = 0xFFFFFFFF, u32 = 0, length = 0;
    uint8_t *blob = nullptr;
    ASSERT_EQ(trl_unpack(kMixed.data(), kMixed.size(), PACK_U8, &u8, PACK_U16, &u16, PACK_U32, &u32,
                         PACK_BLOB, &blob, &length, PACK_END),
              14u);
    EXPECT_EQ(u8, 0x12);
    EXPECT_EQ(u16, 0x3456u) << "the whole 32-bit place is written";
    EXPECT_EQ(u32, 0x789ABCDEu);
    ASSERT_NE(blob, nullptr);
    // Four bytes are compared to include the NUL that unpack adds behind the copy; the input has
    // an x there.
    EXPECT_EQ(std::memcmp(blob, "abc", 4), 0);
    EXPECT_EQ(length, 3u);
    std::free(blob);

    // Raw fields cannot be decoded; the blob decoded before stays the caller's.
    blob = nullptr;
    EXPECT_EQ(trl_unpack(kMixed.data(), kMixed.size(), PACK_U8, nullptr, PACK_U16, nullptr,
                         PACK_U32, nullptr, PACK_BLOB, &blob, nullptr, PACK_RAW, nullptr, 2u,
                         PACK_END),
              0u);
    ASSERT_NE(blob, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(blob), "abc");
    std::free(blob);
}

TEST(Unpack, NullPlacesSkipButConsume)
{
    uint32_t last = 0;
    // The skipped fields take 1 + 2 + 4 + 7 = 14 bytes, so the last one reads the raw bytes xy as
    // the number 0x7879.
    EXPECT_EQ(trl_unpack(kMixed.data(), kMixed.size(), PACK_U8, nullptr, PACK_U16, nullptr,
                         PACK_U32, nullptr, PACK_BLOB, nullptr, nullptr, PACK_U16, &last, PACK_END),
              16u);
    EXPECT_EQ(last, 0x7879u);
}

// Every prefix too short for the list fails, read from a block of exactly the
// prefix's size so that AddressSanitizer sees any read beyond it.
TEST(Unpack, TruncatedInputNeverReadsBeyondIt)
{
    for (size_t n = 0; n <= kMixed.size(); ++n) {
        SCOPED_TRACE("available " + std::to_string(n));
        std::vector<uint8_t> input(kMixed.begin(), kMixed.begin() + static_cast<long>(n));
        uint8_t u8 = 0;
        uint32_t u16 = 0, u32 = 0, length = 0;
        uint8_t *blob = nullptr;
        // The list needs 1 + 2 + 4 + 4 + 3 = 14 bytes. With 11 to 13 the blob's length can be read
        // but its text is incomplete, so no copy may be handed out.
        const uint64_t used = trl_unpack(input.data(), n, PACK_U8, &u8, PACK_U16, &u16, PACK_U32,
                                         &u32, PACK_BLOB, &blob, &length, PACK_END);
        EXPECT_EQ(used, n >= 14 ? 14u : 0u);
        EXPECT_EQ(blob != nullptr, n >= 14) << "no copy for a blob that is not all there";
        std::free(blob);
    }
}

TEST(Unpack, BlobLongerThanItsBytesAllocatesNothing)
{
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The huge length guards against overflow: 4 + 0xffffffff wraps to 3 in 32 bits, which would
    // seem to fit in the 7 bytes given.
    const Case cases[] = {
        {"one byte short", std::string("\x00\x00\x00\x04" "abc", 7)},
        {"huge length", std::string("\xff\xff\xff\xff" "abc", 7)},
        {"2^31", std::string("\x80\x00\x00\x00", 4)},
        {"length word cut", std::string("\x00\x00\x00", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copied to a vector because a std::string keeps a NUL behind its text, which could hide a
        // read one byte too far.
        std::vector<uint8_t> input(c.bytes.begin(), c.bytes.end());
        uint8_t *blob = nullptr;
        uint32_t length = 12345;
        EXPECT_EQ(trl_unpack(input.data(), input.size(), PACK_BLOB, &blob, &length, PACK_END), 0u);
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(length, 12345u);
    }
}

TEST(Unpack, FrameHeaderConsumesEightAndLeavesTheRest)
{
    const std::string frame = testutil::frame(1103, std::string("\x00\x00\x00\x02", 4));
    uint32_t length = 0, type = 0, value = 0;
    ASSERT_EQ(trl_unpack(frame.data(), frame.size(), PACK_U32, &length, PACK_U32, &type, PACK_END),
              8u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(type, 1103u);
    // Decoding goes on at the 8 bytes the first call reported; trl_unpack itself keeps no position
    // between calls.
    EXPECT_EQ(trl_unpack(frame.data() + 8, frame.size() - 8, PACK_U32, &value, PACK_END), 4u);
    EXPECT_EQ(value, 2u);
    // A null input is refused even when a size is claimed and the field is one to skip.
    EXPECT_EQ(trl_unpack(nullptr, 16, PACK_U8, nullptr, PACK_END), 0u);
}

}  // namespace
