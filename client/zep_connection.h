// A handle's connection to the update agent and the byte exchange over it.
// The one place where the client meets the management-agent transport: the
// binding at initialization and its release, opening and closing, the
// exchange.
#ifndef TRZEP_CLIENT_ZEP_CONNECTION_H
#define TRZEP_CLIENT_ZEP_CONNECTION_H

#include <cstdint>

#include "client/zep_context.h"
#include "trzep/trl_buffer.h"

// Picks the transport of the handles about to be opened (use_trhub_transport)
// and binds the management-agent library when it is to be used; false when
// the management agent was demanded but cannot be bound.
bool zep_transport_choose();

// Releases the binding of the management-agent library (logs even when
// nothing is bound).
void zep_transport_unbind();

// Makes ctx->connection for `transport` and connects it: to `socket_path`
// for the socket transport, through the management agent otherwise. 1 on
// success; 0 with ctx->connection released (socket transport) on failure.
int zep_connection_open(zep_context *ctx, uint32_t transport, const char *destination,
                        const char *socket_path);

// Tears the connection down (management-agent part first) and sets
// ctx->connection to null. Returns 1.
int zep_connection_close(zep_context *ctx);

// Sends the unread bytes of `request` and appends reply bytes to `reply`
// until its first frame is whole (socket transport), or appends the
// management agent's response. 1 on success, 0 otherwise (logged).
int zep_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply);

// zep_transact of raw bytes. On 1 the reply bytes are a new block in *reply
// (caller frees with free()) of *reply_length bytes; on 0 *reply is null.
int zep_exchange(zep_context *ctx, const void *request, uint64_t request_length, void **reply,
                 uint64_t *reply_length);

#endif
