// Fuzz target: the field decoder trl_unpack, driven by a tag list taken from
// the input and checked against a plain model decoder. A list the decoder
// accepts is encoded again with trl_pack and must give back exactly the
// bytes it consumed.
//
// Input: a field count (0..kMaxFields), one byte per field (tag and which of
// its places are null), a terminal tag selector, then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "trzep/trl_pack.h"

namespace {

constexpr size_t kMaxFields = 6;

struct field {
    int tag = PACK_END;  // PACK_U8, PACK_U16, PACK_U32 or PACK_BLOB
    bool null_first = false;
    bool null_second = false;
    // Places of exactly the size the decoder may write.
    std::unique_ptr<uint8_t> u8;
    std::unique_ptr<uint32_t> u32;
    std::unique_ptr<uint8_t *> blob;
    std::unique_ptr<uint32_t> blob_length;
};

struct plan {
    field fields[kMaxFields];
    size_t count = 0;
    int terminal = PACK_END;  // PACK_END or a tag that makes decoding fail
    const uint8_t *data = nullptr;
    uint64_t available = 0;
};

// The decoded value of one field, as the model sees it.
struct expected {
    uint32_t number = 0;
    std::string blob;
};

constexpr int kFieldTags[] = {PACK_U8, PACK_U16, PACK_U32, PACK_BLOB};

int terminal_tag(fuzz_input &in)
{
    switch (in.u8() % 8) {
    case 0:
        return PACK_RAW;  // not decodable
    case 1:
        return 0;
    case 2:
        return 5;
    case 3: {
        // Any other number; a tag that takes places would read arguments
        // that are not there, so those stand for the end.
        const int tag = static_cast<int>(in.u32());
        return tag >= PACK_U8 && tag <= PACK_BLOB ? PACK_END : tag;
    }
    default:
        return PACK_END;
    }
}

void read_plan(fuzz_input &in, plan &p)
{
    p.count = in.u8() % (kMaxFields + 1);
    for (size_t i = 0; i < p.count; ++i) {
        const uint8_t shape = in.u8();
        field &f = p.fields[i];
        f.tag = kFieldTags[shape & 3];
        f.null_first = (shape & 0x10) != 0;
        f.null_second = (shape & 0x20) != 0;
        f.u8.reset(new uint8_t(0xAA));
        f.u32.reset(new uint32_t(0xA5A5A5A5));
        f.blob.reset(new uint8_t *(nullptr));
        f.blob_length.reset(new uint32_t(0xA5A5A5A5));
    }
    p.terminal = terminal_tag(in);
}

uint32_t load_be32(const uint8_t *in)
{
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// The decoder as written down: returns the bytes consumed (0 on failure) and
// the number of leading fields whose values were stored.
uint64_t model_decode(const plan &p, expected *values, size_t &decoded)
{
    uint64_t used = 0;
    decoded = 0;
    for (size_t i = 0; i < p.count; ++i) {
        const uint64_t left = p.available - used;
        const uint8_t *at = p.data + used;
        switch (p.fields[i].tag) {
        case PACK_U8:
            if (left < 1)
                return 0;
            values[i].number = at[0];
            used += 1;
            break;
        case PACK_U16:
            if (left < 2)
                return 0;
            values[i].number = uint32_t{at[0]} << 8 | at[1];
            used += 2;
            break;
        case PACK_U32:
            if (left < 4)
                return 0;
            values[i].number = load_be32(at);
            used += 4;
            break;
        default: {  // PACK_BLOB
            if (left < 4)
                return 0;
            const uint32_t length = load_be32(at);
            if (left - 4 < length)
                return 0;
            values[i].number = length;
            values[i].blob.assign(reinterpret_cast<const char *>(at + 4), length);
            used += 4 + uint64_t{length};
            break;
        }
        }
        ++decoded;
    }
    return p.terminal == PACK_END ? used : 0;
}

// Calls trl_unpack with the places of fields [i, count) appended to `args`.
template <size_t Depth, typename... Args>
uint64_t call_unpack(plan &p, size_t i, Args... args)
{
    if constexpr (Depth == kMaxFields) {
        return trl_unpack(p.data, p.available, args..., p.terminal, PACK_END);
    } else {
        if (i == p.count)
            return trl_unpack(p.data, p.available, args..., p.terminal, PACK_END);
        field &f = p.fields[i];
        switch (f.tag) {
        case PACK_U8:
            return call_unpack<Depth + 1>(p, i + 1, args..., f.tag,
                                          f.null_first ? nullptr : f.u8.get());
        case PACK_U16:
        case PACK_U32:
            return call_unpack<Depth + 1>(p, i + 1, args..., f.tag,
                                          f.null_first ? nullptr : f.u32.get());
        default:
            return call_unpack<Depth + 1>(p, i + 1, args..., f.tag,
                                          f.null_first ? nullptr : f.blob.get(),
                                          f.null_second ? nullptr : f.blob_length.get());
        }
    }
}

// Calls trl_pack_alloc with the values of fields [i, count).
template <size_t Depth, typename... Args>
uint64_t call_pack(const plan &p, const expected *values, size_t i, uint8_t **block,
                   Args... args)
{
    if constexpr (Depth == kMaxFields) {
        return trl_pack_alloc(block, nullptr, args..., PACK_END);
    } else {
        if (i == p.count)
            return trl_pack_alloc(block, nullptr, args..., PACK_END);
        const expected &v = values[i];
        switch (p.fields[i].tag) {
        case PACK_U8:
        case PACK_U16:
            return call_pack<Depth + 1>(p, values, i + 1, block, args..., p.fields[i].tag,
                                        static_cast<int>(v.number));
        case PACK_U32:
            return call_pack<Depth + 1>(p, values, i + 1, block, args..., p.fields[i].tag,
                                        v.number);
        default:
            return call_pack<Depth + 1>(p, values, i + 1, block, args..., p.fields[i].tag,
                                        static_cast<const void *>(v.blob.data()),
                                        static_cast<uint32_t>(v.blob.size()));
        }
    }
}

void check_places(const field &f, const expected &v)
{
    switch (f.tag) {
    case PACK_U8:
        if (!f.null_first)
            FUZZ_CHECK(*f.u8 == v.number);
        break;
    case PACK_U16:
    case PACK_U32:
        if (!f.null_first)
            FUZZ_CHECK(*f.u32 == v.number);
        break;
    default:
        if (!f.null_second)
            FUZZ_CHECK(*f.blob_length == v.number);
        if (!f.null_first) {
            const uint8_t *copy = *f.blob;
            FUZZ_CHECK(copy != nullptr);
            FUZZ_CHECK(std::memcmp(copy, v.blob.data(), v.blob.size()) == 0);
            FUZZ_CHECK(copy[v.blob.size()] == 0);
        }
        break;
    }
}

// Places of fields the decoder did not reach keep what they held.
void check_untouched(const field &f)
{
    FUZZ_CHECK(*f.u8 == 0xAA);
    FUZZ_CHECK(*f.u32 == 0xA5A5A5A5);
    FUZZ_CHECK(*f.blob == nullptr);
    FUZZ_CHECK(*f.blob_length == 0xA5A5A5A5);
}

void check_roundtrip(const plan &p, const expected *values, uint64_t used)
{
    uint8_t *block = nullptr;
    const uint64_t size = call_pack<0>(p, values, 0, &block);
    FUZZ_CHECK(size == used);
    FUZZ_CHECK(std::memcmp(block, p.data, size) == 0);
    std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    plan p;
    read_plan(in, p);
    const std::string rest = in.rest();
    const std::unique_ptr<uint8_t[]> bytes(exact_copy(rest));
    p.data = bytes.get();
    p.available = rest.size();

    expected values[kMaxFields];
    size_t decoded = 0;
    const uint64_t want = model_decode(p, values, decoded);
    const uint64_t got = call_unpack<0>(p, 0);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(got <= p.available);

    for (size_t i = 0; i < p.count; ++i) {
        if (i < decoded)
            check_places(p.fields[i], values[i]);
        else
            check_untouched(p.fields[i]);
    }
    if (got > 0)
        check_roundtrip(p, values, got);
    for (size_t i = 0; i < p.count; ++i)
        std::free(*p.fields[i].blob);
    return 0;
}
