/**
 * @file trl.h
 * @brief The support and wire library under the trzep client.
 *
 * Allocation and string helpers, the growable byte buffer, the field codec
 * and packet framing, Unix stream connections, threads and named pipes,
 * ordered lists and queues, and the select-based event loop. Each concept has
 * its own header; this one brings them all in.
 */
#ifndef TRZEP_TRL_H
#define TRZEP_TRL_H

#include "trl_common.h"
#include "trl_alloc.h"
#include "trl_pack.h"
#include "trl_buffer.h"
#include "trl_socket.h"
#include "trl_list.h"
#include "trl_thread.h"
#include "trl_fifo.h"
#include "trl_eloop.h"

#endif
