// The steps every client operation shares: the handle's lock and cleared
// status, one request through its layout, the reply through the
// dispatcher, the error lines, and the rules by which answers leave the
// handle's slots (result codes, integer answers, the three copy rules).
#ifndef TRZEP_CLIENT_ZEP_OPS_PATTERN_H
#define TRZEP_CLIENT_ZEP_OPS_PATTERN_H

#include <cstdint>

#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_request.h"
#include "protocol/zep_request_layouts.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"

// How far one request got.
enum class zep_outcome {
    handled,      // reply handled and `status` 0
    not_sent,     // no whole reply came back
    not_handled,  // reply not handled, or the agent refused (`status` nonzero)
};

// Logs "<operation>: TRZEP_INVALID_PARAMETER" at level 1; returns 6.
int zep_invalid_parameter(const char *operation);

// Releases the data slot: `result_data` absent, `result_len` 0.
void zep_release_data(zep_context *ctx);

// One operation's hold on a handle, for the life of the object: the handle's
// lock (so the notification thread's dispatch never meets it halfway) and
// the request and reply buffers: the handle's kept ones, emptied, or fresh
// ones for an operation nested in a callback of another.
class zep_call {
public:
    enum class status_rule { cleared, kept };

    explicit zep_call(zep_context *ctx, status_rule rule = status_rule::cleared);
    ~zep_call();
    zep_call(const zep_call &) = delete;
    zep_call &operator=(const zep_call &) = delete;

    zep_context *ctx() const { return ctx_; }

    // Sends one request of `Layout`, which takes exactly its fields in
    // order; true when a whole reply frame is back.
    template <class Layout, class... Values>
    bool send(Values... values)
    {
        return zep_request<Layout>(ctx_, request_, reply_, values...) != 0;
    }

    // Runs the dispatcher over the reply; its result.
    int dispatch() { return zep_dispatch_reply(ctx_, reply_); }

    // Request and reply, with the pattern's level-1 error lines.
    template <class Layout, class... Values>
    zep_outcome exchange(Values... values)
    {
        if (!send<Layout>(values...))
            return not_sent();
        return dispatch() != 0 && ctx_->status == 0 ? zep_outcome::handled : not_handled();
    }

    // Status operations: TRZEP_OK, 3 when nothing came back or the reply was
    // not handled, the mapped status when the agent refused.
    template <class Layout, class... Values>
    int status_request(Values... values)
    {
        return status_result(exchange<Layout>(values...));
    }

    // As status_request, but a refusal is 3 as well.
    template <class Layout, class... Values>
    int plain_request(Values... values)
    {
        return exchange<Layout>(values...) == zep_outcome::handled ? 0 : 3;
    }

    // Integer operations: `result_int`, or -1 on any failure.
    template <class Layout, class... Values>
    int32_t int_request(Values... values)
    {
        return exchange<Layout>(values...) == zep_outcome::handled ? ctx_->result_int : -1;
    }

    int status_result(zep_outcome outcome) const;

    // Zeroes `unit` * *size bytes of `buffer`; returns the capacity *size.
    static uint64_t zero_fill(void *buffer, const uint64_t *size, uint64_t unit);
    // The zero-filled copy of the data slot into a buffer of `capacity`
    // units of `unit` bytes (already zeroed): 0, or 7 when it does not fit;
    // *size gets the units copied or needed. Releases the data slot.
    int copy_zero_filled(void *buffer, uint64_t capacity, uint64_t *size, uint64_t unit);
    // The terminated copy: 0 with the bytes and a NUL, or 7 with the size
    // needed. Releases the data slot.
    int copy_terminated(char *buffer, uint64_t *size);
    // The message copy into a buffer of *size bytes that holds the answer:
    // zeroes it, copies, *size gets the length. Releases the data slot.
    void copy_message(void *buffer, uint64_t *size);

private:
    zep_outcome not_sent();
    zep_outcome not_handled();

    zep_context *ctx_;
    zep_context_lock lock_;
    bool kept_frames_;
    trl_buffer *request_;
    trl_buffer *reply_;
};

#endif
