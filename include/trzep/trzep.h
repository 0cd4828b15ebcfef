/*
 * trzep.h - client library for the local software-update agent (ZEP).
 *
 * Public functions return one of the TRZEP_* result codes below as a plain
 * int, except the integer getters, which return the value itself and -1 on
 * failure. No function throws or ends the process except on out-of-memory.
 */
#ifndef TRZEP_TRZEP_H
#define TRZEP_TRZEP_H

#include <stddef.h>
#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/* Result codes. */
#define TRZEP_OK 0                /* success */
#define TRZEP_ERROR 1             /* the update agent reported a failure */
#define TRZEP_NOT_INITIALIZED 2   /* no handle was given */
#define TRZEP_INTERNAL_ERROR 3    /* request not built, sent or handled; or an agent fault */
#define TRZEP_NOT_AVAILABLE 4     /* agent unreachable, or it refused the handshake */
#define TRZEP_LOCK_ERROR 5        /* a lock could not be taken */
#define TRZEP_INVALID_PARAMETER 6 /* a required argument is missing or invalid */
#define TRZEP_BUFFER_TOO_SMALL 7  /* caller's buffer too small; the size needed is returned */

TRL_END_DECLS

#endif
