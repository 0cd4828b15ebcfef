// The request engine.
#ifndef TRZEP_CLIENT_ZEP_REQUEST_H
#define TRZEP_CLIENT_ZEP_REQUEST_H

#include <cstdint>

#include "client/zep_context.h"
#include "trzep/trl_buffer.h"

// Frames a request of `type` from the field list (tags and values, ending
// with PACK_END), sends it and receives into `reply` (made by the caller)
// until a whole frame is there. 1 on success, 0 otherwise.
int zep_request(zep_context *ctx, trl_buffer *reply, uint32_t type, ...);

#endif
