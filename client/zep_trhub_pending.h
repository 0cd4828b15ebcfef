// Management-agent transport as the client core calls it: the binding
// (bind/unbind) and the per-handle messaging (open, transact, close).
//
// Temporary: these declarations stand here until the trhub headers carry
// them; the weak definitions in zep_trhub_pending.cpp behave as if the
// management-agent library were absent, and give way to the real ones.
#ifndef TRZEP_CLIENT_ZEP_TRHUB_PENDING_H
#define TRZEP_CLIENT_ZEP_TRHUB_PENDING_H

struct zep_context;
struct trl_buffer;

// 1 when libtrhubapi.so is bound (at once if it already was), else 0.
int zep_trhub_bind();
// Releases the binding.
void zep_trhub_unbind();

// Opens ctx->connection (transport 1) through the management agent: 1 or 0.
int zep_trhub_open(zep_context *ctx);
// Carries the request's unread bytes to the agent, appends the reply: 1 or 0.
int zep_trhub_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply);
// Per-handle teardown; nothing when the library is not bound.
void zep_trhub_close(zep_context *ctx);

#endif
