// Typed reads from the front of a fuzzer input. Past the end every number
// is 0 and every byte run is empty, so a target never has to test for it.
#ifndef TRZEP_FUZZ_INPUT_H
#define TRZEP_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class fuzz_input {
public:
    fuzz_input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    size_t remaining() const { return size_ - offset_; }

    uint8_t u8() { return empty() ? 0 : data_[offset_++]; }

    uint16_t u16()
    {
        const uint16_t high = u8();
        return static_cast<uint16_t>(high << 8 | u8());
    }

    uint32_t u32()
    {
        const uint32_t high = u16();
        return high << 16 | u16();
    }

    // A number in [0, bound), bound > 0; one byte for small bounds.
    uint32_t below(uint32_t bound) { return (bound <= 256 ? u8() : u32()) % bound; }

    // Up to `count` bytes.
    std::string bytes(size_t count)
    {
        const size_t n = count < remaining() ? count : remaining();
        std::string out(reinterpret_cast<const char *>(data_ + offset_), n);
        offset_ += n;
        return out;
    }

    // A run whose length is the next byte.
    std::string short_bytes() { return bytes(u8()); }

    // Everything not read yet; the input is used up afterwards.
    std::string rest() { return bytes(remaining()); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

// A heap copy of exactly `bytes.size()` bytes, so that the sanitizer sees any
// read past the end; the caller deletes it with delete[].
inline uint8_t *exact_copy(const std::string &bytes)
{
    auto *copy = new uint8_t[bytes.size()];
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Aborts with a message: a property the target checks does not hold. The
// sanitizer runtime (or the replay test) reports the abort as a crash.
[[noreturn]] void fuzz_fail(const char *what, const char *file, int line);

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzz_fail(#condition, __FILE__, __LINE__))

#endif
