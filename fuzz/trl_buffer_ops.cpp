// Fuzz target: sequences of trl_buffer operations (append, consume, pack,
// pack-append, unpack, read-line, printf, reserve, clone, move, detach,
// adopt, clear) checked after every step against a model of the unread
// bytes, a std::string. Each input byte names the next operation; its
// arguments follow it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"

namespace {

constexpr uint64_t kMaxReserve = 4096;
// Long inputs and big contents add little but time: every step compares
// the whole content with the model.
constexpr int kMaxSteps = 128;
constexpr size_t kMaxModel = 8192;

struct state {
    trl_buffer *buffer;
    std::string model;  // the unread bytes, as they must be
};

void put_be(std::string &out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

uint32_t get_be(const std::string &in, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<uint8_t>(in[at + i]);
    return value;
}

void check_shape(const state &s)
{
    const trl_buffer *b = s.buffer;
    FUZZ_CHECK(trl_buffer_valid(b) == 1);
    FUZZ_CHECK(trl_buffer_length(b) == s.model.size());
    FUZZ_CHECK(b->offset + b->length <= b->capacity);
    if (b->length == 0)
        FUZZ_CHECK(b->offset == 0);
    if (b->data == nullptr) {
        FUZZ_CHECK(b->capacity == 0 && b->length == 0);
        FUZZ_CHECK(trl_buffer_data(b) == nullptr);
    } else {
        FUZZ_CHECK(trl_buffer_data(b) == b->data + b->offset);
        FUZZ_CHECK(trl_buffer_capacity(b) == b->capacity);
    }
    if (!s.model.empty())
        FUZZ_CHECK(std::memcmp(trl_buffer_data(b), s.model.data(), s.model.size()) == 0);
}

void op_append(state &s, fuzz_input &in)
{
    const std::string bytes = in.short_bytes();
    const std::unique_ptr<uint8_t[]> copy(exact_copy(bytes));
    const uint64_t got = trl_buffer_append(s.buffer, copy.get(), bytes.size());
    FUZZ_CHECK(got == bytes.size());
    s.model += bytes;
}

void op_append_string(state &s, fuzz_input &in)
{
    const std::string bytes = in.short_bytes();
    const std::string text = bytes.substr(0, std::strlen(bytes.c_str()));
    FUZZ_CHECK(trl_buffer_append_string(s.buffer, bytes.c_str()) == text.size());
    s.model += text;
}

void op_consume(state &s, fuzz_input &in)
{
    const uint8_t first = in.u8();
    const uint64_t count = first == 0xFF ? in.u32() : first;
    const uint64_t expect = count < s.model.size() ? count : s.model.size();
    FUZZ_CHECK(trl_buffer_consume(s.buffer, count) == expect);
    s.model.erase(0, expect);
}

// One of a few field lists, its values from the input; `encoded` receives
// the bytes it must give. `replace` packs over the content instead.
void op_pack(state &s, fuzz_input &in, bool replace)
{
    const uint32_t a = in.u32(), b = in.u32();
    const std::string blob = in.short_bytes();
    const auto length = static_cast<uint32_t>(blob.size());
    std::string encoded;
    uint64_t got = 0;
    switch (in.u8() % 4) {
    case 0:
        put_be(encoded, a, 4);
        got = replace ? trl_buffer_pack(s.buffer, PACK_U32, a, PACK_END)
                      : trl_buffer_pack_append(s.buffer, PACK_U32, a, PACK_END);
        break;
    case 1:
        put_be(encoded, a & 0xFF, 1);
        put_be(encoded, b & 0xFFFF, 2);
        encoded += blob;
        got = replace ? trl_buffer_pack(s.buffer, PACK_U8, static_cast<int>(a),
                                        PACK_U16, static_cast<int>(b), PACK_RAW, blob.data(),
                                        length, PACK_END)
                      : trl_buffer_pack_append(s.buffer, PACK_U8, static_cast<int>(a),
                                               PACK_U16, static_cast<int>(b), PACK_RAW,
                                               blob.data(), length, PACK_END);
        break;
    case 2:
        put_be(encoded, a, 4);
        put_be(encoded, b, 4);
        put_be(encoded, length, 4);
        encoded += blob;
        got = replace ? trl_buffer_pack(s.buffer, PACK_U32, a, PACK_U32, b, PACK_BLOB,
                                        blob.data(), length, PACK_END)
                      : trl_buffer_pack_append(s.buffer, PACK_U32, a, PACK_U32, b, PACK_BLOB,
                                               blob.data(), length, PACK_END);
        break;
    default:  // a list that encodes nothing leaves the content alone
        got = replace ? trl_buffer_pack(s.buffer, PACK_END)
                      : trl_buffer_pack_append(s.buffer, 5, PACK_END);
        FUZZ_CHECK(got == 0);
        return;
    }
    FUZZ_CHECK(got == encoded.size());
    if (replace)
        s.model = encoded;
    else
        s.model += encoded;
}

// Decodes U32, U16 and a blob from the front; the model says what must come
// out and how much is consumed.
void op_unpack(state &s)
{
    uint32_t number = 0xA5A5A5A5, half = 0xA5A5A5A5, length = 0xA5A5A5A5;
    uint8_t *blob = nullptr;
    const uint64_t got = trl_buffer_unpack(s.buffer, PACK_U32, &number, PACK_U16, &half,
                                           PACK_BLOB, &blob, &length, PACK_END);
    const std::string &m = s.model;
    uint64_t want = 0;
    if (m.size() >= 10) {
        const uint32_t blob_length = get_be(m, 6, 4);
        if (m.size() - 10 >= blob_length)
            want = 10 + uint64_t{blob_length};
    }
    FUZZ_CHECK(got == want);
    if (m.size() >= 4)
        FUZZ_CHECK(number == get_be(m, 0, 4));
    if (m.size() >= 6)
        FUZZ_CHECK(half == get_be(m, 4, 2));
    if (want > 0) {
        FUZZ_CHECK(length == want - 10);
        FUZZ_CHECK(blob != nullptr && std::memcmp(blob, m.data() + 10, length) == 0);
        FUZZ_CHECK(blob[length] == 0);
        s.model.erase(0, want);
    } else {
        FUZZ_CHECK(blob == nullptr);
    }
    std::free(blob);
}

void op_read_line(state &s, fuzz_input &in)
{
    const uint64_t size = in.u8() % 48;
    std::unique_ptr<char[]> line(size > 0 ? new char[size] : nullptr);
    if (size > 0)
        std::memset(line.get(), 'x', size);
    const uint64_t got = trl_buffer_read_line(line.get(), size, s.buffer);
    if (size == 0) {
        FUZZ_CHECK(got == 0);
        return;
    }
    const size_t newline = s.model.find('\n');
    const uint64_t length = newline == std::string::npos ? s.model.size() : newline;
    const uint64_t taken = length < size ? length : size - 1;
    FUZZ_CHECK(got == taken);
    FUZZ_CHECK(line[taken] == '\0');
    // The copy stops at a NUL inside the line.
    const std::string want = s.model.substr(0, taken);
    FUZZ_CHECK(std::strcmp(line.get(), want.c_str()) == 0);
    s.model.erase(0, length < size ? length + 1 : taken);
}

void op_printf(state &s, fuzz_input &in)
{
    const std::string bytes = in.short_bytes();
    const int number = static_cast<int>(in.u32());
    const std::string text = bytes.c_str();
    const std::string want = text + std::to_string(number);
    FUZZ_CHECK(trl_buffer_printf(s.buffer, "%s%d", text.c_str(), number) == want.size());
    s.model += want;
}

void op_reserve(state &s, fuzz_input &in)
{
    const uint64_t amount = 1 + in.u16() % kMaxReserve;
    const uint64_t before = s.buffer->data == nullptr ? 0 : s.buffer->capacity;
    const uint64_t length = s.buffer->length;
    const bool moved = s.buffer->data != nullptr && length > 0 && s.buffer->offset > 0;
    const uint64_t got = trl_buffer_reserve(s.buffer, amount);
    FUZZ_CHECK(got == s.buffer->capacity);
    FUZZ_CHECK(s.buffer->offset == 0);
    // A block whose unread bytes start inside it is replaced by one of
    // exactly their count plus the amount; any other block grows by it.
    FUZZ_CHECK(got == (moved ? length : before) + amount);
}

// The clone must hold exactly the unread bytes; it replaces the buffer.
void op_clone(state &s)
{
    trl_buffer *copy = trl_buffer_clone(s.buffer);
    FUZZ_CHECK(copy != nullptr);
    FUZZ_CHECK(trl_buffer_length(copy) == s.model.size());
    FUZZ_CHECK(copy->capacity == s.model.size() && copy->offset == 0);
    trl_buffer_free(s.buffer);
    s.buffer = copy;
}

void op_move(state &s)
{
    trl_buffer *destination = trl_buffer_new();
    trl_buffer_append(destination, "stale", 5);
    trl_buffer_move(destination, s.buffer);
    s.buffer = destination;
}

// Detach hands out the unread bytes at the block's start; adopting the
// block again (or not) must leave the model consistent.
void op_detach(state &s, fuzz_input &in)
{
    uint8_t *block = nullptr;
    uint64_t length = 99;
    trl_buffer_detach(s.buffer, &block, &length);
    FUZZ_CHECK(length == s.model.size());
    FUZZ_CHECK(trl_buffer_length(s.buffer) == 0 && trl_buffer_data(s.buffer) == nullptr);
    if (!s.model.empty())
        FUZZ_CHECK(block != nullptr && std::memcmp(block, s.model.data(), length) == 0);
    if (in.u8() & 1) {
        trl_buffer_adopt(s.buffer, block, length);
        if (block == nullptr)
            s.model.clear();
    } else {
        std::free(block);
        s.model.clear();
    }
}

void op_clear(state &s)
{
    trl_buffer_clear(s.buffer);
    s.model.clear();
}

// An invalid record is never touched and gives neutral results.
void op_invalid(fuzz_input &in)
{
    trl_buffer dead;
    std::memset(&dead, 0x5A, sizeof dead);
    dead.tag = in.u8() & 1 ? 0 : TRL_BUFFER_TAG ^ 1;
    const trl_buffer before = dead;
    char line[8];
    uint32_t number = 0;
    FUZZ_CHECK(trl_buffer_valid(&dead) == 0);
    FUZZ_CHECK(trl_buffer_append(&dead, "abc", 3) == 0);
    FUZZ_CHECK(trl_buffer_consume(&dead, 1) == 0);
    FUZZ_CHECK(trl_buffer_unpack(&dead, PACK_U32, &number, PACK_END) == 0);
    FUZZ_CHECK(trl_buffer_pack_append(&dead, PACK_U32, 1u, PACK_END) == 0);
    FUZZ_CHECK(trl_buffer_read_line(line, sizeof line, &dead) == 0);
    FUZZ_CHECK(trl_buffer_clone(&dead) == nullptr);
    FUZZ_CHECK(trl_buffer_data(&dead) == nullptr && trl_buffer_length(&dead) == 0);
    trl_buffer_free(&dead);
    trl_buffer_clear(&dead);
    FUZZ_CHECK(std::memcmp(&dead, &before, sizeof dead) == 0);
    FUZZ_CHECK(trl_buffer_valid(nullptr) == 0 && trl_buffer_length(nullptr) == 0);
}

void step(state &s, fuzz_input &in)
{
    uint8_t op = in.u8() % 16;
    if (s.model.size() > kMaxModel && op <= 3)
        op = 4;  // a consume instead of one more append
    switch (op) {
    case 0:
    case 1:
    case 2:
        op_append(s, in);
        break;
    case 3:
        op_append_string(s, in);
        break;
    case 4:
    case 5:
        op_consume(s, in);
        break;
    case 6:
        op_pack(s, in, false);
        break;
    case 7:
        op_pack(s, in, true);
        break;
    case 8:
        op_unpack(s);
        break;
    case 9:
        op_read_line(s, in);
        break;
    case 10:
        op_printf(s, in);
        break;
    case 11:
        op_reserve(s, in);
        break;
    case 12:
        op_clone(s);
        break;
    case 13:
        op_detach(s, in);
        break;
    case 14:
        if (in.u8() & 1)
            op_move(s);
        else
            op_clear(s);
        break;
    default:
        op_invalid(in);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    state s{trl_buffer_new(), {}};
    for (int steps = 0; steps < kMaxSteps && !in.empty(); ++steps) {
        step(s, in);
        check_shape(s);
    }
    trl_buffer_free(s.buffer);
    return 0;
}
