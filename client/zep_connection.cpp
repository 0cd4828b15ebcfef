// Choosing the transport, opening and closing a handle's connection, and the
// byte exchange over it.
#include "client/zep_connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/zep_log.h"
#include "protocol/zep_frame.h"
#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_msg.h"
#include "trzep/trl_alloc.h"
#include "wire/trl_socket_deadline.h"

bool zep_transport_choose()
{
    if (use_trhub_transport != 1 && use_trhub_transport != -1)
        return true;
    if (zep_trhub_bind()) {
        use_trhub_transport = 1;
        return true;
    }
    if (use_trhub_transport == 1) {
        zep_log(1, "TRZEP_Initialize: Could not connect to TRHUB\n");
        return false;
    }
    use_trhub_transport = 0;
    return true;
}

void zep_transport_unbind()
{
    zep_trhub_unbind();
}

int zep_connection_open(zep_context *ctx, uint32_t transport, const char *destination,
                        const char *socket_path)
{
    auto *conn = static_cast<zep_connection *>(trl_calloc(1, sizeof(zep_connection)));
    conn->transport = transport;
    conn->destination = xstrdup(destination);
    conn->socket_path = xstrdup(socket_path);
    conn->pump_fd = -1;
    ctx->connection = conn;
    if (transport == ZEP_TRANSPORT_TRHUB)
        return zep_trhub_open(ctx);
    conn->socket = trl_socket_connect(socket_path, nullptr, 0);
    if (conn->socket == nullptr) {
        zep_connection_close(ctx);
        return 0;
    }
    return 1;
}

int zep_connection_close(zep_context *ctx)
{
    zep_trhub_close(ctx);
    zep_connection *conn = ctx->connection;
    if (conn != nullptr) {
        if (conn->transport == ZEP_TRANSPORT_SOCKET)
            trl_socket_close(conn->socket);
        std::free(conn->destination);
        std::free(conn->socket_path);
        std::free(conn);
    }
    ctx->connection = nullptr;
    return 1;
}

namespace {

// The frame test: more than 3 bytes and at least the first length word + 4.
bool first_frame_whole(trl_buffer *reply)
{
    return zep_frame_whole(trl_buffer_data(reply), trl_buffer_length(reply));
}

int socket_transact(trl_socket *socket, trl_buffer *request, trl_buffer *reply)
{
    errno = 0;
    if (!trl_socket_send(socket, trl_buffer_data(request), trl_buffer_length(request))) {
        zep_log(3, "Failed to send ZEP message (%d)\n", errno);
        return 0;
    }
    while (!first_frame_whole(reply)) {
        errno = 0;  // a closed connection reports 0, not a stale number
        if (!trl_socket_receive(socket, reply)) {
            zep_log(3, "Failed to read ZEP reply (%d)\n", errno);
            return 0;
        }
    }
    return 1;
}

// The exchange ran out of its limit: a reply may still be on its way, and
// would be taken for the answer to the next request, so the connection goes.
void expire(zep_context *ctx, uint32_t limit)
{
    zep_log(3, "ZEP did not answer within %u ms: connection closed\n", limit);
    ctx->timed_out.store(true);
    zep_connection_close(ctx);
}

// Logs a bounded step that did not finish, with its system error number:
// ETIMEDOUT when it ran out of time, which also ends the connection.
void report_failure(zep_context *ctx, const char *line, trl_wait how, uint32_t limit)
{
    const bool expired = how == trl_wait::expired;
    zep_log(3, line, expired ? ETIMEDOUT : errno);
    if (expired)
        expire(ctx, limit);
}

// socket_transact with the whole exchange, send and reply, bounded by
// `limit` ms.
int bounded_socket_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply,
                            uint32_t limit)
{
    const trl_deadline deadline = trl_deadline_after(limit);
    trl_socket *socket = ctx->connection->socket;
    errno = 0;
    int64_t *timeout = &ctx->connection->socket_timeout_us;
    const trl_wait sent = trl_socket_send_by(socket, trl_buffer_data(request),
                                             trl_buffer_length(request), deadline, timeout);
    if (sent != trl_wait::done) {
        report_failure(ctx, "Failed to send ZEP message (%d)\n", sent, limit);
        return 0;
    }
    while (!first_frame_whole(reply)) {
        errno = 0;  // a closed connection reports 0, not a stale number
        const trl_wait received = trl_socket_receive_by(socket, reply, deadline, timeout);
        if (received != trl_wait::done) {
            report_failure(ctx, "Failed to read ZEP reply (%d)\n", received, limit);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int zep_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply)
{
    zep_connection *conn = ctx->connection;
    if (conn == nullptr)
        return 0;
    if (conn->transport == ZEP_TRANSPORT_TRHUB)
        return zep_trhub_transact(ctx, request, reply);
    const uint32_t limit = ctx->request_timeout_ms.load(std::memory_order_relaxed);
    if (limit != 0)
        return bounded_socket_transact(ctx, request, reply, limit);
    trl_socket_unbound(conn->socket, &conn->socket_timeout_us);  // a limit taken away
    return socket_transact(conn->socket, request, reply);
}

int zep_exchange(zep_context *ctx, const void *request, uint64_t request_length, void **reply,
                 uint64_t *reply_length)
{
    *reply = nullptr;
    *reply_length = 0;
    trl_buffer *out = trl_buffer_new();
    trl_buffer *in = trl_buffer_new();
    trl_buffer_append(out, request, request_length);
    const int ok = zep_transact(ctx, out, in);
    if (ok) {
        uint8_t *block = nullptr;
        trl_buffer_detach(in, &block, reply_length);
        *reply = block;
    }
    trl_buffer_free(out);
    trl_buffer_free(in);
    return ok;
}
