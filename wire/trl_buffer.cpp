// Growable byte buffer: storage, growth, consumption, codec and text helpers.
#include "trzep/trl_buffer.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trzep/trl_alloc.h"
#include "trzep/trl_pack.h"

namespace {

// Keeps bytes in one heap block where only the stretch from offset, length bytes long, is unread.
// Appends and packs write behind that stretch, while consumption moves offset forward without
// copying and the next growth drops the used-up front. Calls on an existing buffer, apart from
// trl_buffer_init, first go through live(), which turns away a null or untagged one, so init has
// to come first. Growth meets in reserve(), whose amount is extra room and not a total. No lock is
// taken here, so threads sharing a buffer must take turns themselves.
constexpr uint64_t kHugeAppend = 102399;
constexpr uint64_t kHugeHeadroom = 10485760;
constexpr uint64_t kPackHeadroom = 128;
constexpr size_t kPrintfScratch = 2048;
constexpr uint64_t kShortCopy = 32;

// The shape that the functions here rely on and leave behind. The checks are plain asserts, so
// they vanish when NDEBUG is defined.
void assert_shape([[maybe_unused]] const trl_buffer *buffer)
{
    assert(buffer->offset + buffer->length <= buffer->capacity);
    assert(buffer->data != nullptr ||
           (buffer->length == 0 && buffer->capacity == 0 && buffer->offset == 0));
    // An emptied buffer must restart at offset 0. The realloc branch of reserve() depends on this:
    // it resets offset without moving bytes, which would lose the place of unread data behind a
    // consumed front.
    assert(buffer->length != 0 || buffer->offset == 0);
}

inline bool live(const trl_buffer *buffer)
{
    if (buffer == nullptr || buffer->tag != TRL_BUFFER_TAG)
        return false;
    assert_shape(buffer);
    return true;
}

// Forgets the block without freeing it and leaves the tag alone, so the caller must have freed the
// block or handed it on first. The buffer stays usable afterwards.
void empty(trl_buffer *buffer)
{
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
    buffer->offset = 0;
}

// An amount no allocator can serve stays unserveable instead of wrapping.
inline uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a + b < a ? UINT64_MAX : a + b;
}

// Adds `amount` bytes of room and returns the new total capacity, not the free part. Pointers into
// the old block are invalid afterwards, since two of the three branches can move it.
uint64_t reserve(trl_buffer *buffer, uint64_t amount)
{
    if (buffer->data == nullptr) {
        if (amount == 0)
            return 0;
        empty(buffer);
        buffer->data = static_cast<uint8_t *>(trl_malloc(amount));
        buffer->capacity = amount;
    } else if (buffer->length > 0 && buffer->offset > 0) {
        // Only the unread bytes move to a new block, so the consumed front is reclaimed. With
        // offset 6, length 10 and amount 20 the new capacity is 30, whatever the old one was.
        const uint64_t size = saturating_add(buffer->length, amount);
        auto *block = static_cast<uint8_t *>(trl_malloc(size));
        std::memcpy(block, buffer->data + buffer->offset, buffer->length);
        std::free(buffer->data);
        buffer->data = block;
        buffer->capacity = size;
    } else {
        const uint64_t size = saturating_add(buffer->capacity, amount);
        buffer->data = static_cast<uint8_t *>(trl_realloc(buffer->data, size));
        buffer->capacity = buffer->data == nullptr ? 0 : size;
    }
    buffer->offset = 0;
    assert_shape(buffer);
    return buffer->capacity;
}

// Appends are mostly short pieces (frame headers, fields); copying those with
// a few fixed-size moves spares the call into the general memcpy.
template <size_t N>
inline void copy_ends(uint8_t *out, const uint8_t *in, uint64_t count)
{
    // Both ends are loaded before either is stored, and they may overlap, so one pair of moves
    // serves N to 2N bytes. For count 20 and N 16 the head covers bytes 0 to 15 and the end bytes
    // 4 to 19.
    uint8_t head[N], end[N];
    std::memcpy(head, in, N);
    std::memcpy(end, in + count - N, N);
    std::memcpy(out, head, N);
    std::memcpy(out + count - N, end, N);
}

// 1 to kShortCopy bytes.
inline void copy_short(uint8_t *out, const void *bytes, uint64_t count)
{
    const auto *in = static_cast<const uint8_t *>(bytes);
    if (count >= 16) {
        copy_ends<16>(out, in, count);
    } else if (count >= 8) {
        copy_ends<8>(out, in, count);
    } else if (count >= 4) {
        copy_ends<4>(out, in, count);
    } else {
        // Three single-byte stores cover counts 1 to 3 without a branch: count 3 writes indexes 0,
        // 1, 2; count 2 writes 0, 1, 1; count 1 writes index 0 three times.
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

inline uint8_t *tail(trl_buffer *buffer)
{
    return buffer->data + buffer->offset + buffer->length;
}

// Growth and long copies stay out of line, so that the common append of a
// short piece is a leaf without spills.
__attribute__((noinline)) uint64_t append_long(trl_buffer *buffer, const void *bytes,
                                               uint64_t count)
{
    // `bytes` must not point into this buffer's own block, because growing can release that block
    // before the copy below reads it. The tail is computed after growing for the same reason.
    if (buffer->offset + buffer->length + count > buffer->capacity)
        reserve(buffer, trl_buffer_growth(count, buffer->length + count));
    if (count > kShortCopy)
        std::memcpy(tail(buffer), bytes, count);
    else
        copy_short(tail(buffer), bytes, count);
    buffer->length += count;
    assert_shape(buffer);
    return count;
}

// Room so that `size` more bytes fit behind the unread bytes.
void make_room_for_pack(trl_buffer *buffer, uint64_t size)
{
    // Consumed bytes in front of offset do not count as room, as packing writes behind the unread
    // bytes.
    const uint64_t room =
        buffer->data == nullptr ? 0 : buffer->capacity - buffer->offset - buffer->length;
    if (room >= size)
        return;
    // The two calls differ because reserve() adds to the length when it drops a consumed front,
    // but to the capacity otherwise. With capacity 100, offset 0, length 90 and size 20, the
    // second asks for 90 + 20 - 100 + 128 = 138, giving 238: the 110 bytes needed plus the
    // headroom.
    if (buffer->data == nullptr || (buffer->offset > 0 && buffer->length > 0))
        reserve(buffer, size + kPackHeadroom);
    else
        reserve(buffer, buffer->offset + buffer->length + size - buffer->capacity + kPackHeadroom);
}

// Copies up to `count` bytes, stopping at a NUL and padding with NULs.
void copy_line(char *destination, const uint8_t *line, uint64_t count)
{
    uint64_t i = 0;
    for (; i < count && line[i] != 0; ++i)
        destination[i] = static_cast<char>(line[i]);
    std::memset(destination + i, 0, count - i);
}

}  // namespace

extern "C" {

// Sets the tag that live() tests. It frees nothing, so running it on a buffer that holds a block
// loses that block.
void trl_buffer_init(trl_buffer *buffer)
{
    if (buffer == nullptr)
        return;
    buffer->tag = TRL_BUFFER_TAG;
    empty(buffer);
}

trl_buffer *trl_buffer_new(void)
{
    auto *buffer = static_cast<trl_buffer *>(trl_malloc(sizeof(trl_buffer)));
    trl_buffer_init(buffer);
    return buffer;
}

int trl_buffer_valid(const trl_buffer *buffer)
{
    return live(buffer) ? 1 : 0;
}

void trl_buffer_clear(trl_buffer *buffer)
{
    if (!live(buffer))
        return;
    std::free(buffer->data);
    empty(buffer);
}

// Releases the structure as well as its block, so it is meant for buffers from trl_buffer_new. One
// that lives inside another object is released with trl_buffer_clear.
void trl_buffer_free(trl_buffer *buffer)
{
    if (!live(buffer))
        return;
    std::free(buffer->data);
    empty(buffer);
    buffer->tag = 0;
    std::free(buffer);
}

// Hands over the block without copying and then frees the source structure, so the source must be
// heap-made and its pointer is dead afterwards. Moving a buffer onto itself does nothing.
void trl_buffer_move(trl_buffer *destination, trl_buffer *source)
{
    if (!live(destination) || !live(source) || destination == source)
        return;
    trl_buffer_clear(destination);
    *destination = *source;
    empty(source);  // the block now belongs to the destination
    trl_buffer_free(source);
}

uint8_t *trl_buffer_data(const trl_buffer *buffer)
{
    if (!live(buffer) || buffer->data == nullptr)
        return nullptr;
    return buffer->data + buffer->offset;
}

uint64_t trl_buffer_length(const trl_buffer *buffer)
{
    return live(buffer) && buffer->data != nullptr ? buffer->length : 0;
}

// Measured from the start of the block, so it includes bytes already consumed; the free room
// behind the data is smaller by offset and length.
uint64_t trl_buffer_capacity(const trl_buffer *buffer)
{
    return live(buffer) && buffer->data != nullptr ? buffer->capacity : 0;
}

// Gives the block to the caller, who then has to free it, and leaves the buffer empty but usable.
// Both results are cleared first, so a refused buffer yields null and 0. Without a place for the
// block, it is freed here.
void trl_buffer_detach(trl_buffer *buffer, uint8_t **block, uint64_t *length)
{
    if (block != nullptr)
        *block = nullptr;
    if (length != nullptr)
        *length = 0;
    if (!live(buffer))
        return;
    // The block's start and the unread count must describe the same bytes.
    if (buffer->offset > 0 && buffer->length > 0)
        std::memmove(buffer->data, buffer->data + buffer->offset, buffer->length);
    if (block != nullptr)
        *block = buffer->data;
    else
        std::free(buffer->data);
    if (length != nullptr)
        *length = buffer->length;
    empty(buffer);
}

// Copies only the unread bytes into a block of exactly that size. An empty buffer yields a valid
// clone without a block, while null means the source was refused.
trl_buffer *trl_buffer_clone(const trl_buffer *buffer)
{
    if (!live(buffer))
        return nullptr;
    trl_buffer *copy = trl_buffer_new();
    if (buffer->length > 0) {
        copy->data = static_cast<uint8_t *>(trl_malloc(buffer->length));
        std::memcpy(copy->data, buffer->data + buffer->offset, buffer->length);
        copy->length = buffer->length;
        copy->capacity = buffer->length;
    }
    return copy;
}

uint64_t trl_buffer_consume(trl_buffer *buffer, uint64_t count)
{
    if (!live(buffer) || buffer->data == nullptr)
        return 0;
    const uint64_t taken = count < buffer->length ? count : buffer->length;
    buffer->length -= taken;
    // Dropping the last byte rewinds offset, which makes the whole block available again. With
    // offset 4 and length 10, consuming 3 gives offset 7 and length 7; consuming 25 takes 10 and
    // gives offset 0.
    buffer->offset = buffer->length == 0 ? 0 : buffer->offset + taken;
    assert_shape(buffer);
    return taken;
}

// Yields the amount append_long passes to reserve(), so it comes on top of what is held. A need of
// 63 gives 126, a need of 64 gives 64 + 12 + 16 = 92, and appending 102400 bytes to an empty
// buffer gives 10588160.
uint64_t trl_buffer_growth(uint64_t append_size, uint64_t needed_size)
{
    if (append_size > kHugeAppend)
        return needed_size + kHugeHeadroom;
    if (needed_size >= 64)
        return needed_size + needed_size / 5 + 16;
    return needed_size * 2;
}

// Takes ownership of a block that must come from the malloc family, since it is later given to
// free or realloc. The old contents go even when `block` is null.
void trl_buffer_adopt(trl_buffer *buffer, void *block, uint64_t size)
{
    if (!live(buffer))
        return;
    trl_buffer_clear(buffer);
    if (block == nullptr)
        return;
    buffer->data = static_cast<uint8_t *>(block);
    buffer->length = size;
    buffer->capacity = size;
}

uint64_t trl_buffer_reserve(trl_buffer *buffer, uint64_t amount)
{
    return live(buffer) ? reserve(buffer, amount) : 0;
}

uint64_t trl_buffer_append(trl_buffer *buffer, const void *bytes, uint64_t count)
{
    if (!live(buffer) || bytes == nullptr || count == 0)
        return 0;
    const uint64_t end = buffer->offset + buffer->length;
    if (end + count > buffer->capacity || count > kShortCopy) [[unlikely]]
        return append_long(buffer, bytes, count);
    copy_short(buffer->data + end, bytes, count);
    buffer->length += count;
    assert_shape(buffer);
    return count;
}

// The terminating NUL is not stored.
uint64_t trl_buffer_append_string(trl_buffer *buffer, const char *text)
{
    if (text == nullptr)
        return 0;
    return trl_buffer_append(buffer, text, std::strlen(text));
}

// Replaces the contents, writing from the start of the block, so field pointers must not reach
// into this buffer. A size of 0, from an unknown tag or an empty list, leaves the old contents as
// they were.
uint64_t trl_buffer_pack(trl_buffer *buffer, ...)
{
    if (!live(buffer))
        return 0;
    va_list fields;
    va_start(fields, buffer);
    const uint64_t size = trl_vpack_size(fields);
    uint64_t written = 0;
    if (size != 0) {
        if (buffer->data == nullptr || buffer->capacity < size) {
            buffer->data = static_cast<uint8_t *>(trl_realloc(buffer->data, size));
            buffer->capacity = size;
        }
        written = trl_vpack(buffer->data, size, fields);
        buffer->offset = 0;
        buffer->length = written;
    }
    va_end(fields);
    assert_shape(buffer);
    return written;
}

uint64_t trl_buffer_pack_append(trl_buffer *buffer, ...)
{
    if (!live(buffer))
        return 0;
    va_list fields;
    va_start(fields, buffer);
    const uint64_t size = trl_vpack_size(fields);
    uint64_t written = 0;
    if (size != 0) {
        make_room_for_pack(buffer, size);
        written = trl_vpack(tail(buffer), size, fields);
        buffer->length += written;
    }
    va_end(fields);
    assert_shape(buffer);
    return written;
}

uint64_t trl_buffer_unpack(trl_buffer *buffer, ...)
{
    if (!live(buffer) || buffer->data == nullptr)
        return 0;
    va_list fields;
    va_start(fields, buffer);
    // A failed decode reports 0 used bytes, so nothing is consumed and the same bytes can be tried
    // again once more have arrived.
    const uint64_t used = trl_vunpack(buffer->data + buffer->offset, buffer->length, fields);
    va_end(fields);
    return trl_buffer_consume(buffer, used);
}

// Formats completely into scratch before the buffer is touched, so arguments may point into the
// buffer itself. The text goes in as a C string, so a NUL produced by the format ends it early.
uint64_t trl_buffer_printf(trl_buffer *buffer, const char *format, ...)
{
    if (!live(buffer) || format == nullptr)
        return 0;
    va_list arguments, again;
    va_start(arguments, format);
    // The measuring pass uses up the first list, so the formatting pass needs its own copy.
    va_copy(again, arguments);
    const int measured = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);

    uint64_t appended = 0;
    if (measured > 0) {
        const auto needed = static_cast<size_t>(measured) + 1;
        char local[kPrintfScratch];
        // A text of 2046 characters needs 2047 bytes and still uses the stack; one more character
        // goes to the heap.
        char *scratch = needed <= kPrintfScratch - 1 ? local
                                                     : static_cast<char *>(std::malloc(needed));
        const size_t limit = scratch == local ? kPrintfScratch : needed;
        if (scratch != nullptr) {
            scratch[0] = '\0';
            const int formatted = std::vsnprintf(scratch, limit, format, again);
            scratch[limit - 1] = '\0';
            if (formatted > 0)
                appended = trl_buffer_append_string(buffer, scratch);
            if (scratch != local)
                std::free(scratch);
        }
    }
    va_end(again);
    return appended;
}

uint64_t trl_buffer_read_line(char *destination, uint64_t size, trl_buffer *buffer)
{
    if (destination == nullptr || size == 0)
        return 0;
    destination[0] = '\0';
    if (!live(buffer) || buffer->data == nullptr)
        return 0;
    const uint8_t *unread = buffer->data + buffer->offset;
    const auto *newline = static_cast<const uint8_t *>(trl_memchr(unread, '\n', buffer->length));
    const uint64_t line = newline != nullptr ? static_cast<uint64_t>(newline - unread)
                                             : buffer->length;
    // A line that does not fit is handed out in pieces. With size 4, "abcdef\n" gives "abc" and
    // then "def".
    const uint64_t taken = line < size ? line : size - 1;
    copy_line(destination, unread, taken);
    destination[taken] = '\0';
    // The newline is consumed only once its line has fitted. For a last line without one, the
    // extra byte is cut off by trl_buffer_consume. An empty line returns 0, just as an empty
    // buffer does.
    trl_buffer_consume(buffer, line < size ? line + 1 : taken);
    return taken;
}

}  // extern "C"
