// The reply dispatcher: the frames of a reply or of the notification channel
// into the handle's slots and callbacks.
#ifndef TRZEP_CLIENT_ZEP_DISPATCH_H
#define TRZEP_CLIENT_ZEP_DISPATCH_H

#include "client/zep_context.h"
#include "trzep/trl_buffer.h"

// Handles every whole frame at the front of `reply`, consuming what each
// handler decodes, into the handle's slots and callbacks. Returns the result
// of the last handler run (1 handled, 0 not), 0 when none ran or a frame has
// no handler. Takes the handle's lock; callbacks run under it.
int zep_dispatch_reply(zep_context *ctx, trl_buffer *reply);

// How a dispatch ended: the number of frames handed to a handler, and
// whether it stopped at a whole frame it could not take (no handler, or a
// header that does not decode), rather than at the end of the whole frames.
struct zep_dispatch_walk {
    int frames;
    bool stopped;
};

// zep_dispatch_reply that also reports, into *walk, how it ended.
int zep_dispatch_frames(zep_context *ctx, trl_buffer *reply, zep_dispatch_walk *walk);

#endif
