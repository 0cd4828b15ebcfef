// Initialization pieces: one connection attempt and the hello handshake.
#ifndef TRZEP_CLIENT_ZEP_INIT_H
#define TRZEP_CLIENT_ZEP_INIT_H

#include <cstdint>

#include "client/zep_context.h"

// One attempt of TRZEP_Initialize: a result code; on TRZEP_OK *handle holds
// the new handle, otherwise it is null and nothing is left allocated or open.
int zep_initialize_attempt(const char *app_name, const char *app_version,
                           const char *app_description, const char *api_version,
                           TRZEP_HANDLE *handle);

// Encodes the hello request into a new block (caller frees with free()).
// TRZEP_OK, TRZEP_INVALID_PARAMETER for a missing argument, or
// TRZEP_INTERNAL_ERROR when it cannot be encoded.
int zep_build_hello(zep_context *ctx, const char *app_name, const char *app_version,
                    const char *app_description, const char *api_version, void **packet,
                    uint64_t *length);

// 0 when the reply to the hello accepts the client; 6 for a short reply, 3
// for an undecodable header, 1 for a refusal.
int zep_check_hello_reply(zep_context *ctx, const void *reply, uint64_t length);

#endif
