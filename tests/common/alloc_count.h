// A counting allocator for one test executable: include this header in
// exactly one source file of the test. It replaces malloc, calloc, realloc
// and free (and so operator new and delete, which use them) with forwarders
// to the C library's own allocator that count the calls made on a thread
// while it has a Counting scope open. Other threads are not counted.
//
// Sanitizer builds bring their own allocator, which these forwarders would
// bypass: there the header defines nothing and alloc_count::available is
// false (tests skip).
#ifndef TRZEP_TEST_ALLOC_COUNT_H
#define TRZEP_TEST_ALLOC_COUNT_H

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRZEP_ALLOC_COUNT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRZEP_ALLOC_COUNT 0
#endif
#endif
#ifndef TRZEP_ALLOC_COUNT
#define TRZEP_ALLOC_COUNT 1
#endif

namespace alloc_count {

constexpr bool available = TRZEP_ALLOC_COUNT != 0;

struct Counts {
    int64_t allocations = 0;  // malloc, calloc, and realloc of a null block
    int64_t reallocations = 0; // realloc of a live block
    int64_t frees = 0;         // free of a non-null block
    int64_t live_bytes = 0;    // usable bytes allocated less those freed
};

inline thread_local bool counting = false;
inline thread_local Counts counts;

// Counts the calls made on this thread during its lifetime.
class Counting {
public:
    Counting()
    {
        counts = Counts{};
        counting = true;
    }
    ~Counting() { counting = false; }
    Counting(const Counting &) = delete;
    Counting &operator=(const Counting &) = delete;
    Counts now() const { return counts; }
};

}  // namespace alloc_count

#if TRZEP_ALLOC_COUNT
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);

namespace alloc_count {
inline void *counted(void *block)
{
    if (counting && block != nullptr) {
        counts.allocations++;
        counts.live_bytes += static_cast<int64_t>(malloc_usable_size(block));
    }
    return block;
}
}  // namespace alloc_count

void *malloc(size_t size) { return alloc_count::counted(__libc_malloc(size)); }

void *calloc(size_t count, size_t size)
{
    return alloc_count::counted(__libc_calloc(count, size));
}

void *realloc(void *block, size_t size)
{
    if (!alloc_count::counting)
        return __libc_realloc(block, size);
    if (block == nullptr)
        return alloc_count::counted(__libc_realloc(nullptr, size));
    const auto before = static_cast<int64_t>(malloc_usable_size(block));
    void *moved = __libc_realloc(block, size);
    alloc_count::counts.reallocations++;
    if (moved != nullptr)
        alloc_count::counts.live_bytes += static_cast<int64_t>(malloc_usable_size(moved)) - before;
    return moved;
}

void free(void *block)
{
    if (alloc_count::counting && block != nullptr) {
        alloc_count::counts.frees++;
        alloc_count::counts.live_bytes -= static_cast<int64_t>(malloc_usable_size(block));
    }
    __libc_free(block);
}
}
#endif

#endif
