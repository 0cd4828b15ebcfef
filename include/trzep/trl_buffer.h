/**
 * @file trl_buffer.h
 * @brief Growable byte buffer.
 */
#ifndef TRZEP_TRL_BUFFER_H
#define TRZEP_TRL_BUFFER_H

#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_byte_buffer Byte buffer
 * @brief A run of unread bytes in an owned, growable storage block.
 *
 * A buffer holds a run of unread bytes inside an owned storage block: bytes
 * are appended behind the run and consumed from its front. A consumed prefix
 * stays in the block until the next growth moves the unread bytes back to
 * the start. Pointers from trl_buffer_data stay usable only until the next
 * operation that grows, compacts, clears or releases the storage.
 *
 * Every operation (except trl_buffer_init) first checks that the buffer is
 * valid: present and tagged TRL_BUFFER_TAG. An invalid buffer is never
 * touched; the operation gives 0 or null. Storage comes from the fatal
 * allocators (trl_alloc.h). A buffer belongs to one thread at a time; there
 * is no locking.
 * @{
 */

/** "TRLB" read as a big-endian number; 0 once the record is released. */
#define TRL_BUFFER_TAG 0x54524C42ULL

/** A byte buffer; its fields belong to the operations below. */
typedef struct trl_buffer {
    uint64_t tag;      /**< TRL_BUFFER_TAG while valid */
    uint8_t *data;     /**< owned storage block, or null */
    uint64_t length;   /**< unread bytes, starting at data + offset */
    uint64_t capacity; /**< size of the storage block */
    uint64_t offset;   /**< first unread byte inside the block */
} trl_buffer;

/** Tags `buffer` and empties it (no storage). A null record is ignored. A
 * record set up this way is emptied with trl_buffer_clear, never freed. */
TRL_API void trl_buffer_init(trl_buffer *buffer);

/** New empty buffer, never null. Release it with trl_buffer_free. */
TRL_API trl_buffer *trl_buffer_new(void);

/** 1 when `buffer` is present and carries TRL_BUFFER_TAG, else 0. */
TRL_API int trl_buffer_valid(const trl_buffer *buffer);

/** Releases the storage; the record stays valid and empty. */
TRL_API void trl_buffer_clear(trl_buffer *buffer);

/** Releases the storage and a record made by trl_buffer_new; its tag is
 * cleared first. */
TRL_API void trl_buffer_free(trl_buffer *buffer);

/** Empties `destination`, gives it the whole state of `source`, and releases
 * the `source` record (made by trl_buffer_new). Nothing happens unless both
 * are valid and distinct. */
TRL_API void trl_buffer_move(trl_buffer *destination, trl_buffer *source);

/** First unread byte, or null without storage. */
TRL_API uint8_t *trl_buffer_data(const trl_buffer *buffer);

/** Number of unread bytes. */
TRL_API uint64_t trl_buffer_length(const trl_buffer *buffer);

/** Size of the storage block. */
TRL_API uint64_t trl_buffer_capacity(const trl_buffer *buffer);

/** Hands the storage block to the caller, who frees it with free(): the
 * unread bytes are moved to its start first, and `*length` gets their count.
 * The buffer is left valid and empty. Without storage `*block` gets null;
 * without a block place the storage is released. For an invalid buffer the
 * places get null and 0. Either place may be null. */
TRL_API void trl_buffer_detach(trl_buffer *buffer, uint8_t **block, uint64_t *length);

/** New buffer holding a copy of the unread bytes, its capacity exactly their
 * count (an empty source gives an empty buffer); null for an invalid source.
 * Release it with trl_buffer_free. */
TRL_API trl_buffer *trl_buffer_clone(const trl_buffer *buffer);

/** Removes up to `count` bytes from the front; returns how many. */
TRL_API uint64_t trl_buffer_consume(trl_buffer *buffer, uint64_t count);

/** Growth policy: the bytes to add to the capacity when an append of
 * `append_size` bytes needs `needed_size` bytes (unread plus appended).
 * Pure function; any thread. */
TRL_API uint64_t trl_buffer_growth(uint64_t append_size, uint64_t needed_size);

/** Empties the buffer, then makes `block` (from malloc, may be null) its
 * storage holding `size` unread bytes; the buffer frees it from then on. On
 * an invalid buffer the block stays the caller's. */
TRL_API void trl_buffer_adopt(trl_buffer *buffer, void *block, uint64_t size);

/** Adds `amount` bytes of room to the storage, moving the unread bytes to its
 * start. Returns the new capacity (0 for an invalid buffer; a buffer without
 * storage stays without for an amount of 0). */
TRL_API uint64_t trl_buffer_reserve(trl_buffer *buffer, uint64_t amount);

/** Appends `count` bytes behind the unread bytes, growing first if needed.
 * Returns `count`; 0 when `bytes` is null or `count` is 0. */
TRL_API uint64_t trl_buffer_append(trl_buffer *buffer, const void *bytes, uint64_t count);

/** trl_buffer_append of the text's bytes without its NUL. */
TRL_API uint64_t trl_buffer_append_string(trl_buffer *buffer, const char *text);

/** Replaces the whole content with the encoded field list (trl_pack.h).
 * Returns the bytes written; 0 on failure, with the buffer unchanged. */
TRL_API uint64_t trl_buffer_pack(trl_buffer *buffer, ...);

/** Appends the encoded field list behind the unread bytes. Returns the bytes
 * written; 0 on failure, with the buffer's bytes unchanged. */
TRL_API uint64_t trl_buffer_pack_append(trl_buffer *buffer, ...);

/** Decodes the field list (trl_pack.h) from the front of the unread bytes and
 * consumes what was decoded. Returns the bytes consumed; 0 on failure, when
 * nothing is consumed (values stored for leading fields stay stored; blob
 * copies belong to the caller). */
TRL_API uint64_t trl_buffer_unpack(trl_buffer *buffer, ...);

/** Appends the printf-formatted text without its NUL. Returns the characters
 * appended; 0 for an empty text or a formatting or allocation failure. */
TRL_API uint64_t trl_buffer_printf(trl_buffer *buffer, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/** Takes one line from the front of the unread bytes into `destination` (room
 * for `size` bytes, always NUL-terminated when size > 0) and consumes it with
 * its newline; an unterminated last line counts as a line. A line that does
 * not fit gives its first size - 1 bytes and leaves the rest for the next
 * call. Returns the characters stored before the NUL; 0 when nothing is
 * there. */
TRL_API uint64_t trl_buffer_read_line(char *destination, uint64_t size, trl_buffer *buffer);

/** @} */

TRL_END_DECLS

#endif
