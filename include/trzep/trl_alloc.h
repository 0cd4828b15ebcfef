/**
 * @file trl_alloc.h
 * @brief Fatal-on-failure allocation and small byte-string helpers.
 */
#ifndef TRZEP_TRL_ALLOC_H
#define TRZEP_TRL_ALLOC_H

#include <stddef.h>
#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_allocation Allocation and string helpers
 * @brief Allocators that never fail, and small byte-string helpers.
 *
 * The allocators never return failure: when memory cannot be had they write
 * "FATAL: <what>\n" to standard error and end the process with status 255.
 * Callers therefore never test their results. All functions hold no state and
 * may be called from any thread.
 * @{
 */

/** Writes "FATAL: <text>" and a newline to standard error and exits with
 * status -1 (255). */
TRL_API TRL_NORETURN void trl_fatal(const char *text);

/**
 * New uninitialised block of @p size bytes. A size of 0 is fatal
 * ("malloc()"). Caller frees with free().
 */
TRL_API void *trl_malloc(uint64_t size);

/**
 * New zero-filled block of count * size bytes. A count or size of 0 is fatal
 * ("calloc()"). Caller frees with free().
 */
TRL_API void *trl_calloc(uint64_t count, uint64_t size);

/**
 * Resizes @p block (may be null) to @p size bytes. Size 0 releases the block
 * and returns null, never fatally. Caller frees the result with free().
 */
TRL_API void *trl_realloc(void *block, uint64_t size);

/** New copy of @p text. A null text is fatal ("xstrdup()"). Caller frees. */
TRL_API char *xstrdup(const char *text);

/**
 * First of the @p length bytes at @p data equal to the low 8 bits of
 * @p value, or null.
 */
TRL_API void *trl_memchr(const void *data, int value, uint64_t length);

/**
 * First occurrence of the needle's bytes inside the haystack's, or null. An
 * empty needle finds nothing.
 */
TRL_API void *trl_memmem(const void *haystack, const void *needle,
                         uint64_t haystack_length, uint64_t needle_length);

/**
 * Trims trailing white space (isspace of the current locale) in place.
 * @return @p text, or null for a null text.
 */
TRL_API char *trl_rtrim(char *text);
/**
 * Trims leading white space (isspace of the current locale) in place.
 * @return @p text, or null for a null text.
 */
TRL_API char *trl_ltrim(char *text);
/**
 * Trims white space (isspace of the current locale) at both ends in place.
 * @return @p text, or null for a null text.
 */
TRL_API char *trl_trim(char *text);

/**
 * Splits @p text at each byte equal to the low 8 bits of @p separator.
 *
 * Returns one block: n + 1 pointers (the last null) followed by a private
 * copy of the text; release the whole with one free(). A null text or a
 * separator of 0 gives an array holding only null and a count of 0.
 * @p count (the number n) may be null.
 */
TRL_API char **trl_split(const char *text, int separator, uint64_t *count);

/** @} */

TRL_END_DECLS

#endif
