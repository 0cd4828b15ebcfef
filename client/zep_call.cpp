// The shared steps of the client operations.
#include "client/zep_call.h"

#include <cstdlib>
#include <cstring>

#include "client/zep_log.h"

// Carries what client operations share around one request: holding the handle, turning the outcome
// into a result code and moving the answer out of the data slot. A zep_call keeps the handle
// locked from construction to destruction, and in between the dispatcher fills the slots that the
// result and copy methods read. The copy methods release the data slot, so an answer can be copied
// once. zero_fill has to run before copy_zero_filled, which counts on a zeroed buffer.
int zep_invalid_parameter(const char *operation)
{
    zep_log(1, "%s: %s\n", operation, zep_result_name(TRZEP_INVALID_PARAMETER));
    return TRZEP_INVALID_PARAMETER;
}

void zep_release_data(zep_context *ctx)
{
    std::free(ctx->result_data);
    ctx->result_data = nullptr;
    ctx->result_len = 0;
}

namespace {

// Kept storage above this size is released after the operation.
constexpr uint64_t ZEP_KEPT_FRAME = 512;

// Empties a kept buffer: what a failed exchange left is never read again.
void empty_frame(trl_buffer *buffer)
{
    trl_buffer_consume(buffer, trl_buffer_length(buffer));
}

void settle_frame(trl_buffer *buffer)
{
    // The test is on capacity, not on unread bytes: 512 is kept, 513 is released.
    if (trl_buffer_capacity(buffer) > ZEP_KEPT_FRAME)
        trl_buffer_clear(buffer);
    else
        empty_frame(buffer);
}

}  // namespace

// Members are initialized in declaration order, so the in-use flag is read with the lock already
// held. A nested operation on the same thread passes the recursive lock, finds the flag set and
// gets its own buffers.
zep_call::zep_call(zep_context *ctx, status_rule rule)
    : ctx_(ctx), lock_(ctx), kept_frames_(!ctx->call_frames_in_use),
      request_(kept_frames_ ? &ctx->call_request : trl_buffer_new()),
      reply_(kept_frames_ ? &ctx->call_reply : trl_buffer_new())
{
    if (kept_frames_) {
        ctx_->call_frames_in_use = true;
        empty_frame(reply_);
    }
    // exchange reports success only while status is 0, so an old refusal left here would fail the
    // new request.
    if (rule == status_rule::cleared)
        ctx_->status = 0;
}

zep_call::~zep_call()
{
    // A nested call must leave the flag set, as the outer operation still uses the kept frames.
    if (!kept_frames_) {
        trl_buffer_free(request_);
        trl_buffer_free(reply_);
        return;
    }
    settle_frame(request_);
    settle_frame(reply_);
    // The lock member is destroyed after this body, so the flag changes under the lock.
    ctx_->call_frames_in_use = false;
}

zep_outcome zep_call::not_sent()
{
    zep_log(1, "%s: error sending data to ZEP\n", ctx_->app_name);
    return zep_outcome::not_sent;
}

zep_outcome zep_call::not_handled()
{
    zep_log(1, "%s: error handling ZEP reply\n", ctx_->app_name);
    return zep_outcome::not_handled;
}

int zep_call::status_result(zep_outcome outcome) const
{
    switch (outcome) {
    case zep_outcome::handled:
        return TRZEP_OK;
    case zep_outcome::not_sent:
        return TRZEP_INTERNAL_ERROR;
    case zep_outcome::not_handled:
        // Status 0 here means the reply itself was not handled, so there is no agent code to map.
        return ctx_->status != 0 ? zep_status_to_result(ctx_->status) : TRZEP_INTERNAL_ERROR;
    }
    return TRZEP_INTERNAL_ERROR;
}

uint64_t zep_call::zero_fill(void *buffer, const uint64_t *size, uint64_t unit)
{
    const uint64_t capacity = *size;
    std::memset(buffer, 0, capacity * unit);
    return capacity;
}

int zep_call::copy_zero_filled(void *buffer, uint64_t capacity, uint64_t *size, uint64_t unit)
{
    // A wide answer with a stray partial character still needs a whole one.
    const uint64_t needed = (ctx_->result_len + unit - 1) / unit;
    int result = TRZEP_BUFFER_TOO_SMALL;
    if (needed <= capacity) {
        // An empty answer may have a null data pointer, which memcpy must not be given.
        if (ctx_->result_len != 0)
            std::memcpy(buffer, ctx_->result_data, ctx_->result_len);
        result = TRZEP_OK;
    }
    *size = needed;
    zep_release_data(ctx_);
    return result;
}

int zep_call::copy_terminated(char *buffer, uint64_t *size)
{
    const uint64_t length = ctx_->result_len;
    int result = TRZEP_BUFFER_TOO_SMALL;
    if (*size < length) {
        *size = length;
    } else if (*size == length) {
        *size = length + 1;  // the NUL needs its own byte
    } else {
        if (length != 0)
            std::memcpy(buffer, ctx_->result_data, length);
        // *size is greater than length here: a 5-byte answer in a 6-byte buffer puts the NUL at
        // index 5 and reports 5.
        buffer[length] = '\0';
        *size = length;
        result = TRZEP_OK;
    }
    zep_release_data(ctx_);
    return result;
}

void zep_call::copy_message(void *buffer, uint64_t *size)
{
    std::memset(buffer, 0, *size);
    if (ctx_->result_len != 0)
        std::memcpy(buffer, ctx_->result_data, ctx_->result_len);
    *size = ctx_->result_len;
    zep_release_data(ctx_);
}
