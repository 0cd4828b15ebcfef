/*
 * Pins down how a trl_buffer stores, grows, hands over and gives up its bytes, and what its calls
 * return when they refuse. Content enters by append, pack, printf or adopt; consume, unpack and
 * read_line move an offset past what was used, and the bytes from there on are the unread part.
 * Tests typically fill a buffer with holding(), act on it, then compare unread() with the expected
 * text and the capacity with a number worked out from the growth rule. They share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "test_util.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"

namespace {

// Releases through the counterpart of trl_buffer_new, since delete does not fit a record the
// library allocated. A test left early by an ASSERT still frees its buffers.
struct BufferFree {
    void operator()(trl_buffer *buffer) const { trl_buffer_free(buffer); }
};
using Buffer = std::unique_ptr<trl_buffer, BufferFree>;

Buffer make() { return Buffer(trl_buffer_new()); }

Buffer holding(const std::string &bytes)
{
    Buffer buffer = make();
    trl_buffer_append(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

std::string unread(const trl_buffer *buffer)
{
    const uint8_t *data = trl_buffer_data(buffer);
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char *>(data),
                                         trl_buffer_length(buffer));
}

// The five fields, in order, for before/after comparisons.
std::string fields(const trl_buffer &buffer)
{
    // The pointer is printed as an integer, so null reads 0. An empty record gives
    // 1414679618/0/0/0/0, where the first number is the tag 0x54524C42 in decimal.
    return std::to_string(buffer.tag) + "/" + std::to_string(reinterpret_cast<uintptr_t>(buffer.data)) +
           "/" + std::to_string(buffer.length) + "/" + std::to_string(buffer.capacity) + "/" +
           std::to_string(buffer.offset);
}

TEST(Buffer, NewBufferHasNoStorage)
{
    Buffer buffer = make();
    EXPECT_EQ(buffer->tag, 0x54524C42u);
    EXPECT_EQ(trl_buffer_valid(buffer.get()), 1);
    EXPECT_EQ(trl_buffer_data(buffer.get()), nullptr);
    EXPECT_EQ(trl_buffer_length(buffer.get()), 0u);
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 0u);
    uint32_t value = 7;
    EXPECT_EQ(trl_buffer_unpack(buffer.get(), PACK_U32, &value, PACK_END), 0u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(trl_buffer_consume(buffer.get(), 5), 0u);
    char line[4] = "xyz";
    EXPECT_EQ(trl_buffer_read_line(line, sizeof line, buffer.get()), 0u);
    EXPECT_EQ(line[0], '\0');

    trl_buffer local;
    // Garbage goes in first, so a field that init did not set would show in the comparison.
    std::memset(&local, 0xAB, sizeof local);
    trl_buffer_init(&local);
    EXPECT_EQ(fields(local), "1414679618/0/0/0/0");
    trl_buffer_init(nullptr);
}

TEST(Buffer, GrowthPolicy)
{
    struct Case {
        uint64_t append, needed, expected;
    };
    // Up to 63 needed bytes the result is twice the need. From 64 it is the need plus a fifth,
    // rounded down, plus 16, so 64 gives 92. The rows with 102400 add a flat 10485760 instead, and
    // the row with 102399 marks the edge below them. The row 10, 25 shows that the bytes needed
    // are doubled, not the bytes appended: 50, not 20.
    const Case cases[] = {
        {10, 10, 20},           {10, 63, 126},          {10, 64, 64 + 12 + 16},
        {100, 100, 136},        {10, 25, 50},           {102399, 102399, 102399 + 20479 + 16},
        {102400, 102400, 102400 + 10485760},            {102400, 200000, 200000 + 10485760},
        {0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trl_buffer_growth(c.append, c.needed), c.expected)
            << "append " << c.append << ", needed " << c.needed;
}

TEST(Buffer, AppendGrowsByThePolicy)
{
    EXPECT_EQ(trl_buffer_capacity(holding(std::string(10, 'a')).get()), 20u);
    EXPECT_EQ(trl_buffer_capacity(holding(std::string(100, 'a')).get()), 136u);
    EXPECT_EQ(trl_buffer_capacity(holding(std::string(102400, 'a')).get()), 102400u + 10485760u);

    Buffer buffer = holding(std::string(15, 'a'));
    ASSERT_EQ(trl_buffer_capacity(buffer.get()), 30u);
    // Bring it to capacity 20 holding 15 bytes at offset 0, as in the policy's example.
    trl_buffer_clear(buffer.get());
    // The clear gave the storage up: had the 30 bytes stayed, this append would fit and the
    // capacity below would not be 20.
    trl_buffer_append(buffer.get(), "0123456789", 10);
    trl_buffer_append(buffer.get(), "abcde", 5);
    ASSERT_EQ(trl_buffer_capacity(buffer.get()), 20u);
    EXPECT_EQ(trl_buffer_append(buffer.get(), "ABCDEFGHIJ", 10), 10u);
    // growth(10, 25) = 50 is added to the old capacity of 20; it is not the new capacity itself.
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 70u);
    EXPECT_EQ(unread(buffer.get()), "0123456789abcdeABCDEFGHIJ");

    // Appends that fit do not grow.
    EXPECT_EQ(trl_buffer_append(buffer.get(), "z", 1), 1u);
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 70u);
    EXPECT_EQ(trl_buffer_append(buffer.get(), nullptr, 4), 0u);
    EXPECT_EQ(trl_buffer_append(buffer.get(), "z", 0), 0u);
    EXPECT_EQ(trl_buffer_append_string(buffer.get(), "xy"), 2u);
    EXPECT_EQ(trl_buffer_append_string(buffer.get(), ""), 0u);
    EXPECT_EQ(unread(buffer.get()), "0123456789abcdeABCDEFGHIJzxy");
}

// Pieces of every short size and a few long ones, with and without growth,
// land byte for byte.
TEST(Buffer, AppendKeepsEveryPieceSize)
{
    Buffer buffer = make();
    std::string expected;
    // The starting letter shifts by 7 from one size to the next, so a piece that lands in the
    // wrong place does not look like its neighbour.
    for (size_t n = 1; n <= 70; ++n) {
        std::string piece;
        for (size_t i = 0; i < n; ++i)
            piece.push_back(static_cast<char>('A' + (n * 7 + i) % 50));
        ASSERT_EQ(trl_buffer_append(buffer.get(), piece.data(), n), n);
        expected += piece;
        if (n % 9 == 0) {  // consume some, so later appends also compact
            // The n bytes just appended are unread, so this consume is not cut short. At n = 9 the
            // buffer holds 1 + 2 + ... + 9 = 45 bytes and keeps 36.
            trl_buffer_consume(buffer.get(), n);
            expected.erase(0, n);
        }
        ASSERT_EQ(unread(buffer.get()), expected) << "after a piece of " << n;
    }
}

TEST(Buffer, ConsumeMovesNothingAndResetsWhenEmpty)
{
    Buffer buffer = holding("0123456789");
    const uint8_t *start = buffer->data;
    EXPECT_EQ(trl_buffer_consume(buffer.get(), 4), 4u);
    EXPECT_EQ(buffer->offset, 4u);
    EXPECT_EQ(buffer->data, start);
    EXPECT_EQ(trl_buffer_data(buffer.get()), start + 4);
    EXPECT_EQ(unread(buffer.get()), "456789");
    // Asking for 100 with 6 unread takes the 6 and reports that number. The emptied buffer returns
    // to offset 0, which makes its whole block available to later appends.
    EXPECT_EQ(trl_buffer_consume(buffer.get(), 100), 6u);
    EXPECT_EQ(buffer->offset, 0u);
    EXPECT_EQ(trl_buffer_length(buffer.get()), 0u);
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 20u) << "the storage stays";
    EXPECT_EQ(trl_buffer_consume(buffer.get(), 1), 0u);
}

TEST(Buffer, GrowthAfterConsumptionCompactsIntoANewBlock)
{
    Buffer buffer = holding("0123456789");  // capacity 20
    trl_buffer_consume(buffer.get(), 4);    // 6 unread at offset 4
    // Of the 20 bytes 14 are not in use, but 4 of them lie before the content and 10 behind it.
    // The 12 new bytes do not fit behind, so the buffer grows.
    EXPECT_EQ(trl_buffer_append(buffer.get(), "abcdefghijkl", 12), 12u);
    // growth(12, 18) = 36 added to the 6 unread bytes in a new block.
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 42u);
    EXPECT_EQ(buffer->offset, 0u);
    EXPECT_EQ(trl_buffer_data(buffer.get()), buffer->data);
    EXPECT_EQ(unread(buffer.get()), "456789abcdefghijkl");
}

TEST(Buffer, ReserveCases)
{
    Buffer buffer = make();
    EXPECT_EQ(trl_buffer_reserve(buffer.get(), 0), 0u) << "nothing to allocate";
    EXPECT_EQ(buffer->data, nullptr);
    EXPECT_EQ(trl_buffer_reserve(buffer.get(), 8), 8u);
    EXPECT_EQ(trl_buffer_length(buffer.get()), 0u);
    trl_buffer_append(buffer.get(), "abcdef", 6);
    // The amount is added to the capacity of 8, although 2 of those bytes are still free: 8 + 10 =
    // 18.
    EXPECT_EQ(trl_buffer_reserve(buffer.get(), 10), 18u) << "unread bytes at the start: resized";
    trl_buffer_consume(buffer.get(), 2);
    // Reserving can lower the capacity. With 4 bytes unread at offset 2 the room behind is 18 - 6
    // = 12, enough for 10, yet the result is 4 + 10 = 14.
    EXPECT_EQ(trl_buffer_reserve(buffer.get(), 10), 14u) << "consumed prefix: unread + amount";
    EXPECT_EQ(buffer->offset, 0u);
    EXPECT_EQ(unread(buffer.get()), "cdef");
    EXPECT_EQ(trl_buffer_reserve(buffer.get(), 0), 14u);
}

TEST(Buffer, CloneCopiesOnlyTheUnreadBytes)
{
    Buffer buffer = holding("0123456789");
    trl_buffer_consume(buffer.get(), 3);
    Buffer copy(trl_buffer_clone(buffer.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(unread(copy.get()), "3456789");
    EXPECT_EQ(trl_buffer_capacity(copy.get()), 7u);
    EXPECT_EQ(copy->offset, 0u);
    EXPECT_NE(copy->data, buffer->data);

    Buffer none = make();
    Buffer empty_copy(trl_buffer_clone(none.get()));
    ASSERT_NE(empty_copy, nullptr);
    EXPECT_EQ(empty_copy->data, nullptr);
    EXPECT_EQ(trl_buffer_clone(nullptr), nullptr);
}

TEST(Buffer, MoveHandsTheWholeStateOver)
{
    Buffer destination = holding("old");
    // Held by a raw pointer because the move below frees the source record, and a Buffer would
    // free it a second time.
    trl_buffer *source = trl_buffer_new();
    trl_buffer_append(source, "0123456789", 10);
    trl_buffer_consume(source, 2);
    const uint8_t *block = source->data;
    trl_buffer_move(destination.get(), source);  // source is released
    EXPECT_EQ(destination->data, block);
    EXPECT_EQ(destination->offset, 2u);
    EXPECT_EQ(trl_buffer_capacity(destination.get()), 20u);
    EXPECT_EQ(unread(destination.get()), "23456789");

    trl_buffer_move(destination.get(), destination.get());  // no self-destruction
    EXPECT_EQ(unread(destination.get()), "23456789");
    trl_buffer_move(destination.get(), nullptr);
    EXPECT_EQ(unread(destination.get()), "23456789");
}

TEST(Buffer, DetachHandsOutTheUnreadBytesAtTheBlockStart)
{
    Buffer buffer = holding("0123456789");
    uint8_t *block = nullptr;
    uint64_t length = 0;
    trl_buffer_detach(buffer.get(), &block, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), length), "0123456789");
    EXPECT_EQ(fields(*buffer), "1414679618/0/0/0/0");
    std::free(block);

    buffer = holding("0123456789");
    trl_buffer_consume(buffer.get(), 6);
    // The content starts at offset 6, but free needs the start of the block. The 4 unread bytes
    // must therefore be at the front of what is handed out.
    trl_buffer_detach(buffer.get(), &block, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), length), "6789");
    std::free(block);

    trl_buffer_detach(buffer.get(), &block, &length);  // no storage
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);

    buffer = holding("abc");
    trl_buffer_detach(buffer.get(), nullptr, &length);  // released, not lost
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer->data, nullptr);
}

TEST(Buffer, AdoptTakesTheBlock)
{
    Buffer buffer = holding("old");
    // Allocated with malloc because the buffer takes ownership and releases it like its own
    // storage. The test must not free it.
    auto *block = static_cast<uint8_t *>(std::malloc(4));
    std::memcpy(block, "wxyz", 4);
    trl_buffer_adopt(buffer.get(), block, 4);
    EXPECT_EQ(buffer->data, block);
    EXPECT_EQ(unread(buffer.get()), "wxyz");
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 4u);
    trl_buffer_append(buffer.get(), "!", 1);
    EXPECT_EQ(unread(buffer.get()), "wxyz!");
    trl_buffer_adopt(buffer.get(), nullptr, 9);
    EXPECT_EQ(fields(*buffer), "1414679618/0/0/0/0");
}

TEST(Buffer, PackReplacesTheContent)
{
    Buffer buffer = holding("0123456789");
    trl_buffer_consume(buffer.get(), 3);
    // An empty list and one with the unknown tag 5 both give 0, and the valid PACK_U8 before the
    // bad tag must not reach the buffer.
    EXPECT_EQ(trl_buffer_pack(buffer.get(), PACK_END), 0u);
    EXPECT_EQ(trl_buffer_pack(buffer.get(), PACK_U8, 1, 5, PACK_END), 0u);
    EXPECT_EQ(unread(buffer.get()), "3456789") << "a failed pack changes nothing";

    // The number takes 4 bytes, the blob's length 4 and its text 2, which makes 10. They replace
    // the 7 unread bytes and the consumed prefix alike.
    EXPECT_EQ(trl_buffer_pack(buffer.get(), PACK_U32, 92u, PACK_BLOB, "ab", 2u, PACK_END), 10u);
    EXPECT_EQ(testutil::hex(unread(buffer.get())), "00 00 00 5c 00 00 00 02 61 62");
    EXPECT_EQ(buffer->offset, 0u);
    EXPECT_EQ(trl_buffer_capacity(buffer.get()), 20u) << "large enough: kept";

    Buffer fresh = make();
    EXPECT_EQ(trl_buffer_pack(fresh.get(), PACK_U16, 0x0102, PACK_END), 2u);
    EXPECT_EQ(trl_buffer_capacity(fresh.get()), 2u) << "grown to exactly the size";
    EXPECT_EQ(testutil::hex(unread(fresh.get())), "01 02");
}

TEST(Buffer, PackAppendLeavesHeadroom)
{
    Buffer fresh = make();
    // When it has to grow, pack_append adds 128 spare bytes, so further small fields go in without
    // another allocation.
    EXPECT_EQ(trl_buffer_pack_append(fresh.get(), PACK_U32, 1u, PACK_END), 4u);
    EXPECT_EQ(trl_buffer_capacity(fresh.get()), 4u + 128u);

    Buffer at_start = holding("0123456789");  // capacity 20, room 10
    EXPECT_EQ(trl_buffer_pack_append(at_start.get(), PACK_RAW, "abcdefghijkl", 12u, PACK_END), 12u);
    EXPECT_EQ(trl_buffer_capacity(at_start.get()), 10u + 12u + 128u);
    EXPECT_EQ(unread(at_start.get()), "0123456789abcdefghijkl");

    Buffer consumed = holding("0123456789");
    trl_buffer_consume(consumed.get(), 8);
    // With 2 bytes unread at offset 8, 10 are free behind them, so nothing has to move. The number
    // is written high byte first and reads ABCD as text.
    EXPECT_EQ(trl_buffer_pack_append(consumed.get(), PACK_U32, 0x41424344u, PACK_END), 4u)
        << "fits in the room behind";
    EXPECT_EQ(trl_buffer_capacity(consumed.get()), 20u);
    // Now 6 bytes are unread and 20 - 14 = 6 are free behind them, too few for 10. The content
    // moves to offset 0 with a capacity of 144.
    EXPECT_EQ(trl_buffer_pack_append(consumed.get(), PACK_RAW, "0123456789", 10u, PACK_END), 10u);
    EXPECT_EQ(consumed->offset, 0u);
    EXPECT_EQ(trl_buffer_capacity(consumed.get()), 6u + 10u + 128u);
    EXPECT_EQ(unread(consumed.get()), "89ABCD0123456789");

    EXPECT_EQ(trl_buffer_pack_append(consumed.get(), PACK_END), 0u);
    EXPECT_EQ(unread(consumed.get()), "89ABCD0123456789");
}

TEST(Buffer, UnpackConsumesWhatItDecoded)
{
    // The frame's length word counts what follows it: 4 bytes of type and 4 of payload make 8. The
    // trailing text must stay unread, as the start of a next message would.
    Buffer buffer = holding(testutil::frame(1103, std::string("\0\0\0\x07", 4)) + "next");
    uint32_t length = 0, type = 0, value = 0;
    EXPECT_EQ(trl_buffer_unpack(buffer.get(), PACK_U32, &length, PACK_U32, &type, PACK_END), 8u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(type, 1103u);
    EXPECT_EQ(trl_buffer_unpack(buffer.get(), PACK_U32, &value, PACK_END), 4u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(unread(buffer.get()), "next");

    // A failing list consumes nothing; the blob decoded before it is the caller's.
    Buffer blob = holding(std::string("\0\0\0\x02" "ab\0", 7));
    uint8_t *text = nullptr;
    // The blob takes 4 + 2 of the 7 bytes and leaves one, too few for the 32-bit number. Since
    // text was preset to null, the pointer tells whether there is a copy to free after the
    // failure.
    EXPECT_EQ(trl_buffer_unpack(blob.get(), PACK_BLOB, &text, nullptr, PACK_U32, &value, PACK_END),
              0u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "ab");
    std::free(text);
    EXPECT_EQ(trl_buffer_length(blob.get()), 7u);
}

TEST(Buffer, PrintfAppendsTheFormattedText)
{
    Buffer buffer = holding(">");
    EXPECT_EQ(trl_buffer_printf(buffer.get(), "%s=%d;", "level", 42), 9u);
    EXPECT_EQ(trl_buffer_printf(buffer.get(), "%s", ""), 0u);
    EXPECT_EQ(unread(buffer.get()), ">level=42;");

    // Both sides of the scratch limit, and a long text on the heap.
    for (size_t n : {2046u, 2047u, 2048u, 10000u}) {
        // With its NUL a text of 2047 characters takes 2048 bytes and one of 2048 takes 2049, so a
        // limit that is off by one would lose a character.
        Buffer text = make();
        EXPECT_EQ(trl_buffer_printf(text.get(), "%s", std::string(n, 'q').c_str()), n);
        EXPECT_EQ(unread(text.get()), std::string(n, 'q'));
    }
}

TEST(Buffer, PrintfFormattingErrorAppendsNothing)
{
    // A wide character the C locale cannot represent fails the conversion.
    Buffer buffer = holding("keep");
    const wchar_t wide[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_EQ(trl_buffer_printf(buffer.get(), "x%lsy", wide), 0u);
    EXPECT_EQ(unread(buffer.get()), "keep");
}

TEST(Buffer, ReadLine)
{
    Buffer buffer = holding("abc\ndef");
    char line[10];
    EXPECT_EQ(trl_buffer_read_line(line, sizeof line, buffer.get()), 3u);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(trl_buffer_read_line(line, sizeof line, buffer.get()), 3u);
    EXPECT_STREQ(line, "def");
    EXPECT_EQ(trl_buffer_length(buffer.get()), 0u);
    EXPECT_EQ(trl_buffer_read_line(line, sizeof line, buffer.get()), 0u);
    EXPECT_STREQ(line, "");

    buffer = holding("abcdef\n");
    char small[3];
    // Two characters and the NUL fill the 3 bytes. The rest stays unread, so a long line comes out
    // in pieces over several calls.
    EXPECT_EQ(trl_buffer_read_line(small, sizeof small, buffer.get()), 2u);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(unread(buffer.get()), "cdef\n");

    buffer = holding("\nx\n");
    char one[1] = {'z'};
    EXPECT_EQ(trl_buffer_read_line(one, 1, buffer.get()), 0u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(unread(buffer.get()), "x\n") << "a leading newline is consumed";
    // A return of 0 is ambiguous: it came from an empty buffer above, from an empty line just now,
    // and here from a destination without room for text. A reading loop has to look at the unread
    // length too.
    EXPECT_EQ(trl_buffer_read_line(one, 1, buffer.get()), 0u);
    EXPECT_EQ(unread(buffer.get()), "x\n") << "nothing else is";

    // A NUL inside the line ends the copy; the rest is padded, the line consumed.
    buffer = holding(std::string("ab\0cd\nz", 7));
    char padded[8];
    std::memset(padded, 'x', sizeof padded);
    // The 5 counts the line up to its newline, including the NUL and the cd that are not copied,
    // so it can exceed the length of the resulting string.
    EXPECT_EQ(trl_buffer_read_line(padded, sizeof padded, buffer.get()), 5u);
    EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(unread(buffer.get()), "z");

    char untouched[2] = {'q', 'q'};
    EXPECT_EQ(trl_buffer_read_line(untouched, 0, buffer.get()), 0u);
    EXPECT_EQ(untouched[0], 'q');
    EXPECT_EQ(trl_buffer_read_line(nullptr, 5, buffer.get()), 0u);
    EXPECT_EQ(trl_buffer_read_line(untouched, 2, nullptr), 0u);
    EXPECT_EQ(untouched[0], '\0');
}

// Records that are not live buffers: every operation leaves them as they are.
TEST(Buffer, InvalidBuffersAreNeverTouched)
{
    uint8_t storage[16] = "abcdefgh";
    // The other fields look like a filled buffer, so the tag alone has to stop the calls.
    trl_buffer dead{0, storage, 8, 16, 0};
    trl_buffer wrong{TRL_BUFFER_TAG + 1, storage, 8, 16, 0};
    // The low 32 bits match the real tag, so a check that looked at 32 bits would accept this
    // record.
    trl_buffer high{TRL_BUFFER_TAG | (uint64_t{1} << 32), storage, 8, 16, 0};
    for (trl_buffer *record : {&dead, &wrong, &high}) {
        SCOPED_TRACE(std::to_string(record->tag));
        const std::string before = fields(*record);
        EXPECT_EQ(trl_buffer_valid(record), 0);
        EXPECT_EQ(trl_buffer_data(record), nullptr);
        EXPECT_EQ(trl_buffer_length(record), 0u);
        EXPECT_EQ(trl_buffer_capacity(record), 0u);
        EXPECT_EQ(trl_buffer_consume(record, 1), 0u);
        EXPECT_EQ(trl_buffer_reserve(record, 8), 0u);
        EXPECT_EQ(trl_buffer_append(record, "x", 1), 0u);
        EXPECT_EQ(trl_buffer_append_string(record, "x"), 0u);
        EXPECT_EQ(trl_buffer_pack(record, PACK_U8, 1, PACK_END), 0u);
        EXPECT_EQ(trl_buffer_pack_append(record, PACK_U8, 1, PACK_END), 0u);
        EXPECT_EQ(trl_buffer_unpack(record, PACK_U8, nullptr, PACK_END), 0u);
        EXPECT_EQ(trl_buffer_printf(record, "%d", 1), 0u);
        EXPECT_EQ(trl_buffer_clone(record), nullptr);
        char line[4];
        EXPECT_EQ(trl_buffer_read_line(line, sizeof line, record), 0u);
        // Both outputs start with other values to show that detach clears them even when it
        // refuses, leaving no stale pointer to free.
        uint8_t *block = storage;
        uint64_t length = 5;
        trl_buffer_detach(record, &block, &length);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, 0u);
        trl_buffer_adopt(record, nullptr, 0);
        trl_buffer_clear(record);
        trl_buffer_free(record);  // a stack record: freeing it would fail under ASan
        Buffer live = holding("live");
        // Neither direction may go through: the first would give live a stack block to free, the
        // second would release live while its unique_ptr still owns it.
        trl_buffer_move(live.get(), record);
        trl_buffer_move(record, live.get());
        EXPECT_EQ(unread(live.get()), "live");
        EXPECT_EQ(fields(*record), before);
    }
    EXPECT_EQ(trl_buffer_valid(nullptr), 0);
    EXPECT_EQ(trl_buffer_append(nullptr, "x", 1), 0u);
    trl_buffer_free(nullptr);
    trl_buffer_clear(nullptr);
}

}  // namespace
