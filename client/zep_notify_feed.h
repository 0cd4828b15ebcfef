// What is read from the notification pipe, on its way to the dispatcher:
// the same for the notification thread and for the caller's own loop.
#ifndef TRZEP_CLIENT_ZEP_NOTIFY_FEED_H
#define TRZEP_CLIENT_ZEP_NOTIFY_FEED_H

#include <cstddef>

#include "client/zep_context.h"

// Dispatches the notifications that `count` bytes just read complete. Takes
// the handle's lock; callbacks run under it. Returns the number of frames
// handled.
int zep_notify_feed(zep_context *ctx, const char *bytes, size_t count);

// Forgets what the handle keeps between two reads.
void zep_notify_feed_reset(zep_context *ctx);

#endif
