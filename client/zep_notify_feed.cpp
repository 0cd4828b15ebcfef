// The pipe is a byte stream: a read may end inside a frame, and a frame may
// be longer than a read. What the whole frames of a read leave is kept and
// completed by the next read, so no notification is lost between two reads.
// A frame whose length word claims more than ZEP_NOTIFY_FRAME_LIMIT bytes
// is taken for garbage: what was read is dropped, and the stream starts
// afresh with the next read. A whole frame that the dispatcher cannot take
// (a type without a handler) ends the dispatch of the bytes read so far, as
// it ends a reply's, and they are dropped with it.
#include "client/zep_notify_feed.h"

#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "trzep/trl_buffer.h"
#include "wire/trl_be32.h"

namespace {

constexpr uint64_t ZEP_NOTIFY_FRAME_LIMIT = 64 * 1024;

// True when the unread bytes start a frame that may still be completed.
bool worth_keeping(zep_context *ctx, trl_buffer *tail)
{
    if (trl_buffer_length(tail) < 4)
        return true;
    const uint64_t frame = uint64_t{trl_load_be32(trl_buffer_data(tail))} + 4;
    if (frame <= ZEP_NOTIFY_FRAME_LIMIT)
        return true;
    zep_log(1, "%s notification pipe: frame of %llu bytes is over %llu, dropped\n", ctx->app_name,
            static_cast<unsigned long long>(frame),
            static_cast<unsigned long long>(ZEP_NOTIFY_FRAME_LIMIT));
    return false;
}

}  // namespace

int zep_notify_feed(zep_context *ctx, const char *bytes, size_t count)
{
    zep_context_lock guard(ctx);
    if (ctx->notify_tail == nullptr)
        ctx->notify_tail = trl_buffer_new();
    trl_buffer *tail = ctx->notify_tail;
    trl_buffer_append(tail, bytes, count);
    zep_dispatch_walk walk;
    zep_dispatch_frames(ctx, tail, &walk);
    if (walk.stopped || !worth_keeping(ctx, tail))
        trl_buffer_consume(tail, trl_buffer_length(tail));
    return walk.frames;
}

void zep_notify_feed_reset(zep_context *ctx)
{
    zep_context_lock guard(ctx);
    trl_buffer_free(ctx->notify_tail);
    ctx->notify_tail = nullptr;
}
