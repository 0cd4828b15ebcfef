// Fatal-on-failure allocation and byte-string helpers.
#include "trzep/trl_alloc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Does not return, and the helpers below rely on that: they carry on after a check without a
// branch for failure. std::exit still runs exit handlers and static destructors.
void trl_fatal(const char *text)
{
    std::fprintf(stderr, "FATAL: %s\n", text);
    std::exit(-1);
}

void *trl_malloc(uint64_t size)
{
    // Zero is fatal like a failed allocation, so a returned block always has at least one byte.
    if (size == 0)
        trl_fatal("malloc()");
    void *block = std::malloc(size);
    if (block == nullptr)
        trl_fatal("malloc()");
    return block;
}

void *trl_calloc(uint64_t count, uint64_t size)
{
    if (count == 0 || size == 0)
        trl_fatal("calloc()");
    void *block = std::calloc(count, size);
    if (block == nullptr)
        trl_fatal("calloc()");
    return block;
}

void *trl_realloc(void *block, uint64_t size)
{
    // Size zero frees the block and returns null, the one case where null is not fatal. The caller
    // must then forget the old pointer.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    void *result = block == nullptr ? std::malloc(size) : std::realloc(block, size);
    if (result == nullptr)
        trl_fatal("realloc()");
    return result;
}

char *xstrdup(const char *text)
{
    if (text == nullptr)
        trl_fatal("xstrdup()");
    char *copy = strdup(text);
    if (copy == nullptr)
        trl_fatal("xstrdup()");
    return copy;
}

void *trl_memchr(const void *data, int value, uint64_t length)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    const auto wanted = static_cast<unsigned char>(value);
    for (uint64_t i = 0; i < length; ++i)
        if (bytes[i] == wanted)
            return const_cast<unsigned char *>(bytes + i);
    return nullptr;
}

void *trl_memmem(const void *haystack, const void *needle,
                 uint64_t haystack_length, uint64_t needle_length)
{
    // Must come before the subtraction in the loop bound, which is unsigned and would wrap for a
    // needle longer than the haystack. With lengths 5 and 2, the starts tried are 0 to 3.
    if (haystack_length < needle_length || needle_length == 0)
        return nullptr;
    const auto *hay = static_cast<const unsigned char *>(haystack);
    const auto *pin = static_cast<const unsigned char *>(needle);
    for (uint64_t i = 0; i <= haystack_length - needle_length; ++i) {
        uint64_t j = 0;
        while (j < needle_length && hay[i + j] == pin[j])
            ++j;
        if (j == needle_length)
            return const_cast<unsigned char *>(hay + i);
    }
    return nullptr;
}

static bool is_space(char c)
{
    // The cast matters because std::isspace is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return c != '\0' && std::isspace(static_cast<unsigned char>(c));
}

char *trl_rtrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    char *end = text + std::strlen(text);
    while (end > text && is_space(end[-1]))
        --end;
    *end = '\0';
    return text;
}

char *trl_ltrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    char *first = text;
    while (is_space(*first))
        ++first;
    // The move includes the terminator, and memmove is needed because the ranges overlap. The text
    // keeps its address, so the caller can still free it.
    if (first != text)
        std::memmove(text, first, std::strlen(first) + 1);
    return text;
}

char *trl_trim(char *text)
{
    // Trimming the right end first leaves fewer bytes to move. Null passes through both calls.
    return trl_ltrim(trl_rtrim(text));
}

char **trl_split(const char *text, int separator, uint64_t *count)
{
    const auto sep = static_cast<char>(separator & 0xFF);
    // No text or a zero separator still gives an array, holding just the closing null, so the
    // caller frees the result in every case.
    if (text == nullptr || sep == '\0') {
        auto **empty = static_cast<char **>(trl_malloc(sizeof(char *)));
        empty[0] = nullptr;
        if (count != nullptr)
            *count = 0;
        return empty;
    }
    const size_t length = std::strlen(text);
    uint64_t pieces = 1;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == sep)
            ++pieces;

    // Pointers and text share one block, so a single free releases everything. "a,,b" split at ','
    // has 3 pieces: with 8-byte pointers that is 4 * 8 = 32 bytes, plus 5 for the text and its
    // terminator.
    const uint64_t pointers = (pieces + 1) * sizeof(char *);
    auto **array = static_cast<char **>(trl_malloc(pointers + length + 1));
    char *copy = reinterpret_cast<char *>(array) + pointers;
    std::memcpy(copy, text, length + 1);

    uint64_t next = 0;
    array[next++] = copy;
    for (char *p = copy; *p != '\0'; ++p) {
        if (*p == sep) {
            *p = '\0';
            // Neighbouring separators give empty pieces, so "a,,b" becomes "a", "" and "b". The
            // count made above matches these steps, so `next` ends equal to `pieces`.
            array[next++] = p + 1;
        }
    }
    array[pieces] = nullptr;
    if (count != nullptr)
        *count = pieces;
    return array;
}

}  // extern "C"
