// The request engine.
#ifndef TRZEP_CLIENT_ZEP_REQUEST_H
#define TRZEP_CLIENT_ZEP_REQUEST_H

#include <cstdint>

#include "client/zep_connection.h"
#include "client/zep_context.h"
#include "protocol/zep_frame.h"
#include "trzep/trl_buffer.h"

// Frames a request of `type` from the field list (tags and values, ending
// with PACK_END), sends it and receives into `reply` (made by the caller)
// until a whole frame is there. 1 on success, 0 otherwise.
int zep_request(zep_context *ctx, trl_buffer *reply, uint32_t type, ...);

// Frames of up to this size are put together on the stack and copied into
// the request buffer, whose storage is then reused; larger ones are built in
// a block of their own that the buffer adopts.
inline constexpr uint64_t ZEP_STACK_FRAME = 256;

// The engine for a request of `Layout` (exactly its fields, in order): the
// frame is written into `request`, emptied first, in one walk over the
// fields (the same bytes as the field-list form with the layout's fields),
// sent, and `reply` receives until a whole frame is there. 1 on success, 0
// otherwise.
template <typename Layout, typename... Values>
int zep_request(zep_context *ctx, trl_buffer *request, trl_buffer *reply, Values... values)
{
    const uint64_t size = zep_frame_size<Layout>(values...);
    trl_buffer_consume(request, trl_buffer_length(request));
    if (size <= ZEP_STACK_FRAME) {
        uint8_t frame[ZEP_STACK_FRAME];
        zep_frame_put<Layout>(frame, size, values...);
        trl_buffer_append(request, frame, size);
    } else {
        uint8_t *block = nullptr;
        uint64_t length = 0;
        if (!zep_pack_frame<Layout>(&block, &length, values...))
            return 0;
        trl_buffer_adopt(request, block, length);
    }
    return zep_transact(ctx, request, reply);
}

#endif
