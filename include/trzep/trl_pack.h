/**
 * @file trl_pack.h
 * @brief The field codec and packet framing of the agent protocol.
 */
#ifndef TRZEP_TRL_PACK_H
#define TRZEP_TRL_PACK_H

#include <stdarg.h>
#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_field_codec Field codec and packet framing
 * @brief The field codec and packet framing of the agent protocol.
 *
 * A field list is a variable argument list of tags, each followed by its
 * values, ended by PACK_END:
 *
 * @verbatim
 *   tag        encoding: values            bytes written     decoding: places
 *   PACK_U8    int                         1                 uint8_t *
 *   PACK_U16   int                         2, big-endian     uint32_t *
 *   PACK_U32   uint32_t                    4, big-endian     uint32_t *
 *   PACK_BLOB  const void *, uint32_t L    L in 4, L bytes   uint8_t **, uint32_t *
 *   PACK_RAW   const void *, uint32_t L    the L bytes       (fails: not decodable)
   @endverbatim
 *
 * Decoding places may be null (the field is stepped over). A decoded blob is
 * a new block of L + 1 bytes, NUL-terminated; a decoded U16 is written as a
 * whole 32-bit value. Lengths are 32-bit: cast size_t values (strlen) to
 * uint32_t in the list. A null pointer is allowed with length 0. Any other
 * tag, a list holding only PACK_END, a bound too small or too few bytes make
 * a pass return 0; callers treat 0 as failure.
 *
 * The v-forms never advance the caller's list, so one started list may be
 * handed to several passes in turn; the caller ends it with va_end.
 *
 * A frame is a 32-bit length word counting the bytes after it, a 32-bit
 * packet type, then the packet's fields. A receiver holding n bytes has a
 * whole frame when n > 3 and n >= length word + 4.
 *
 * The codec keeps no state; any thread may use it on its own data.
 * @{
 */

/** The tags of a field list (the table above). */
enum trl_pack_tag {
    PACK_U8 = 1,     /**< one byte */
    PACK_U16 = 2,    /**< two bytes, big-endian */
    PACK_U32 = 3,    /**< four bytes, big-endian */
    PACK_BLOB = 4,   /**< a 32-bit length, then that many bytes */
    PACK_RAW = 6,    /**< bytes as they are (encoding only) */
    PACK_END = 0x8000 /**< ends the list */
};

/** Encoded size of the field list, or 0 for a tag outside the table. Blob and
 * raw pointers are not dereferenced. The list is used up: va_end it after. */
TRL_API uint64_t trl_vpack_size(va_list fields);

/** As trl_vpack_size; `destination` and `bound` are ignored, so a call reads
 * like the trl_pack call it sizes. */
TRL_API uint64_t trl_pack_size(void *destination, uint64_t bound, ...);

/** Encodes the field list at `destination`, writing at most `bound` bytes.
 * Returns the bytes written, or 0 on failure (fields before the failing one
 * stay written). */
TRL_API uint64_t trl_vpack(void *destination, uint64_t bound, va_list fields);
/** As trl_vpack, with the field list as the call's own arguments. */
TRL_API uint64_t trl_pack(void *destination, uint64_t bound, ...);

/** Encodes the field list into a new block of exactly its size. Stores the
 * block and its size into the places given (null and 0 first, and on
 * failure) and returns the size, or 0 on failure, when nothing is kept. The
 * caller frees the block with free(). Without a block place nothing is
 * allocated and the size is returned. */
TRL_API uint64_t trl_pack_alloc(uint8_t **block, uint64_t *size, ...);

/** Decodes the field list from the `available` bytes at `data`, never reading
 * beyond them. Returns the bytes consumed (bytes after the last field are not
 * examined), or 0 on failure. Values stored before a failing field stay
 * stored, and blob copies made so far belong to the caller, who frees them
 * with free(): initialise places (null pointers, sentinel integers) first.
 * A blob copy that cannot be allocated is stored as null; its length is still
 * stored and decoding goes on. */
TRL_API uint64_t trl_vunpack(const void *data, uint64_t available, va_list fields);
/** As trl_vunpack, with the field list as the call's own arguments. */
TRL_API uint64_t trl_unpack(const void *data, uint64_t available, ...);

/** @} */

TRL_END_DECLS

#endif
