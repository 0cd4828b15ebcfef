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

#endif
