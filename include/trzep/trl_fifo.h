/**
 * @file trl_fifo.h
 * @brief Named pipes under the update agent's run directory, one per application.
 */
#ifndef TRZEP_TRL_FIFO_H
#define TRZEP_TRL_FIFO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_named_pipes Named pipes
 * @brief Named pipes under the update agent's run directory, one per application.
 *
 * The pipe of application `name` is
 * "/var/opt/trevanic/trzep//run/zep_fifo_<name>" (the doubled slash is part
 * of the path), cut to 255 characters.
 *
 * A record is used by one thread at a time. Nothing here removes a pipe file
 * and nothing is logged: failures show only in the results.
 * @{
 */

/** A named pipe's record. */
typedef struct trl_fifo {
    char path[256]; /**< the pipe's path, at most 255 characters, NUL-terminated */
    int32_t fd;     /**< open descriptor; 0 means none, -1 a failed open */
} trl_fifo;

/** Makes the pipe for `name` unless a file already exists at its path (mode
 * 0777 before the file-creation mask), then opens it for reading and
 * writing. Returns the record even when that open fails (`fd` is then -1);
 * returns null when the name is null or the pipe could not be made.
 * Release with trl_fifo_close. */
TRL_API trl_fifo *trl_fifo_create(const char *name);

/** Opens the pipe for `name` for reading only; like any named pipe, this waits
 * until some process has it open for writing. Returns the record, or null
 * when the name is null or the open failed (a missing pipe included).
 * Release with trl_fifo_close. */
TRL_API trl_fifo *trl_fifo_open_read(const char *name);

/** One read(2) of at most `size` bytes: bytes read, 0 at end of file (every
 * writer gone), -1 on error or for a null record. */
TRL_API ssize_t trl_fifo_read(trl_fifo *fifo, void *buffer, size_t size);

/** One write(2) of at most `size` bytes: bytes written, -1 on error or for a
 * null record. */
TRL_API ssize_t trl_fifo_write(trl_fifo *fifo, const void *data, size_t size);

/** Closes `fd` unless it is 0 and releases the record (null is allowed). The
 * pipe file stays. */
TRL_API void trl_fifo_close(trl_fifo *fifo);

/** @} */

TRL_END_DECLS

#endif
