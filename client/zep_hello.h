// The hello that opens every connection.
#ifndef TRZEP_CLIENT_ZEP_HELLO_H
#define TRZEP_CLIENT_ZEP_HELLO_H

#include <cstdint>

#include "client/zep_context.h"

// Encodes the hello request into a new block (caller frees with free()).
// TRZEP_OK, TRZEP_INVALID_PARAMETER for a missing argument, or
// TRZEP_INTERNAL_ERROR when it cannot be encoded.
int zep_build_hello(zep_context *ctx, const char *app_name, const char *app_version,
                    const char *app_description, const char *api_version, void **packet,
                    uint64_t *length);

// 0 when the reply to the hello accepts the client; TRZEP_INVALID_PARAMETER
// for a short reply, TRZEP_INTERNAL_ERROR for an undecodable header, 1 for a
// refusal.
int zep_check_hello_reply(zep_context *ctx, const void *reply, uint64_t length);

// Sends the hello over the handle's new connection and checks the answer;
// 1 when the agent accepts us, 0 otherwise.
int zep_greet(zep_context *ctx, const char *app_name, const char *app_version,
              const char *app_description, const char *api_version);

#endif
