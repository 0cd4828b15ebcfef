// Progress records: the update agent connects to the monitor socket and
// writes one record, a block of 32-bit integers in host byte order followed
// by a NUL-terminated name. This module takes one record from any byte source
// and prints it; the monitor feeds it from a connection, tests and fuzzing
// from plain bytes.
#ifndef ZEPPROGRESS_ZP_RECORD_H
#define ZEPPROGRESS_ZP_RECORD_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum zep_event_kind : int32_t {
    ZEP_EVENT_COMPLETED = 1,  // a download completed
    ZEP_EVENT_STATE = 3,      // the agent's state, with a download's progress
};

// The fixed part of a record, as it lies in memory.
struct zep_progress_event {
    int32_t length;    // whole record in bytes, this word included; signed
    int32_t reserved;  // not interpreted
    int32_t kind;      // zep_event_kind; records of other kinds print nothing
    union {
        struct {
            int32_t reserved[2];
        } completed;  // ZEP_EVENT_COMPLETED; its name follows
        struct {
            int32_t aux1;        // printed only
            int32_t percent;     // download progress
            int32_t app_state;   // zep_app_state
            int32_t comm_state;  // zep_comm_state
            int32_t aux2;        // printed only
            int32_t aux3;
            int32_t aux4;
        } state;  // ZEP_EVENT_STATE; its name follows
    };
};

inline constexpr size_t zep_event_head_size = offsetof(zep_progress_event, completed);
inline constexpr size_t zep_completed_name_offset =
    offsetof(zep_progress_event, completed) + sizeof(zep_progress_event::completed);
inline constexpr size_t zep_state_name_offset =
    offsetof(zep_progress_event, state) + sizeof(zep_progress_event::state);
static_assert(zep_event_head_size == 12);
static_assert(offsetof(zep_progress_event, state.comm_state) == 24);
static_assert(zep_completed_name_offset == 20);
static_assert(zep_state_name_offset == 40);

// Largest record the monitor takes: one peer cannot make it allocate more.
inline constexpr int32_t zp_record_max = 64 * 1024;

// Reads up to `size` bytes from `source` into `into`, stopping short only at
// the end of the input; returns the count read, or -1 with errno set.
using zp_read_fn = ssize_t (*)(void *source, void *into, size_t size);

// Takes one record from `source`: the length word, then the rest of the
// record into a zero-filled block of that length (bytes the source ends
// before stay zero), and prints it by its kind. No bytes at all is no record.
// Returns 0 when the record was printed, dropped for its kind, or absent;
// otherwise the error number of the failure, already reported on standard
// error: the read's own, EBADMSG for a cut length word, a length below the
// fixed part, or a record too short for its kind or with an unterminated
// name, and EMSGSIZE for a length above zp_record_max.
int zp_take_record(zp_read_fn read, void *source);

// zp_take_record on `size` bytes, as if a connection had delivered them and
// closed.
int zp_handle_record_bytes(const void *bytes, size_t size);

// Prints a whole record of `length` bytes (its length word first). Returns 0,
// or EBADMSG with nothing printed for a record too short for its kind or
// whose name has no NUL inside it.
int zp_print_event(const unsigned char *record, size_t length);

#endif
