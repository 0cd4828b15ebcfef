// Library-private, beside the public trzep/trl_thread.h (for the library's
// folders and its tests; not installed): the one way the record's flags are
// read and written.
#ifndef TRZEP_SUPPORT_TRL_THREAD_PRIVATE_H
#define TRZEP_SUPPORT_TRL_THREAD_PRIVATE_H

#include <cstdint>

// The flags stay plain uint32_t so that the record is C; every access goes
// through these so that the other thread's write is always seen.
inline uint32_t trl_thread_flag_load(const uint32_t *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

inline void trl_thread_flag_store(uint32_t *flag, uint32_t value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

#endif
