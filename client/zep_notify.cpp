// The notification channel of the socket transport: one thread per handle
// reads the handle's named pipe in chunks and dispatches each chunk.
//
// The thread runs with cancellation disabled except while it waits on the
// pipe (for the agent's end, then in each read), so a logoff's cancellation
// never lands while the handle's lock is held or a chunk is being
// dispatched. The pipe is opened without waiting, and the wait for the agent
// is a poll, so a logoff ends it whatever is at the pipe's path (a pipe the
// client may read but not write, one no agent ever opens, a directory).
#include "client/zep_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "client/zep_notify_feed.h"
#include "support/trl_fifo_private.h"
#include "support/trl_thread_private.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_fifo.h"
#include "trzep/trl_thread.h"

namespace {

constexpr size_t ZEP_NOTIFY_CHUNK = 1024;

// Deferred cancellation is allowed for the life of this object.
class cancellation_window {
public:
    cancellation_window() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~cancellation_window() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    cancellation_window(const cancellation_window &) = delete;
    cancellation_window &operator=(const cancellation_window &) = delete;
};

// Waits until the agent has opened its end and written, or opened and
// closed it again: a reader opened without waiting sees neither data nor a
// hang-up before some writer has come.
void wait_for_agent(int fd)
{
    pollfd pipe{fd, POLLIN, 0};
    for (;;) {
        int ready;
        {
            cancellation_window window;
            ready = poll(&pipe, 1, -1);
        }
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return;  // ready, or an error that the first read reports
    }
}

// Opens the handle's pipe for reading and waits for the agent's end. The
// record is the handle's from the open on, so a logoff that ends the wait
// closes it.
trl_fifo *open_pipe(zep_context *ctx)
{
    char path[sizeof(trl_fifo::path)];
    if (ctx->notify_dir != nullptr)
        trl_fifo_format_path_in(path, sizeof path, ctx->notify_dir, ctx->app_name);
    else
        trl_fifo_format_path(path, sizeof path, ctx->app_name);
    trl_fifo *fifo = trl_fifo_open_read_nowait(path);
    if (fifo == nullptr)
        return nullptr;
    {
        zep_context_lock guard(ctx);
        ctx->notify_fifo = fifo;
    }
    wait_for_agent(fifo->fd);
    fcntl(fifo->fd, F_SETFL, fcntl(fifo->fd, F_GETFL) & ~O_NONBLOCK);
    return fifo;
}

// One read of the pipe, repeated when a signal interrupted it. Below 0 for a
// failure, which ends the channel like the end of file.
ssize_t read_chunk(trl_fifo *fifo, char *chunk)
{
    for (;;) {
        ssize_t count;
        {
            cancellation_window window;
            count = trl_fifo_read(fifo, chunk, ZEP_NOTIFY_CHUNK);
        }
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

// Tells the update callback that the agent closed the channel; not when a
// logoff is what ended it.
void end_of_channel(zep_context *ctx, uint32_t *stop_requested)
{
    if (trl_thread_flag_load(stop_requested) != 0)
        return;
    zep_context_lock guard(ctx);
    if (ctx->update_callback != nullptr)
        ctx->update_callback(nullptr, -1, ctx->update_user_data);
}

}  // namespace

extern "C" void *notification_thread_callback(void *arg, uint32_t *stop_requested)
{
    auto *ctx = static_cast<zep_context *>(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    trl_fifo *fifo = open_pipe(ctx);
    if (fifo == nullptr) {
        zep_log(1, "Open %s notification pipe error\n", ctx->app_name);
        return nullptr;
    }
    char chunk[ZEP_NOTIFY_CHUNK];
    for (;;) {
        const ssize_t count = read_chunk(fifo, chunk);
        if (count < 0)
            break;
        zep_log(2, "%s notification pipe: %d bytes received\n", ctx->app_name,
                static_cast<int>(count));
        if (count == 0)
            break;
        zep_notify_feed(ctx, chunk, static_cast<size_t>(count));  // takes the handle's lock
    }
    end_of_channel(ctx, stop_requested);
    return nullptr;
}

void zep_notify_start(zep_context *ctx)
{
    zep_context_lock guard(ctx);
    if (ctx->notify_thread != nullptr || ctx->connection == nullptr ||
        ctx->connection->transport != ZEP_TRANSPORT_SOCKET)
        return;
    if (ctx->notify_mode.load() == TRZEP_NOTIFY_EXTERNAL) {
        zep_notify_open_external(ctx);
        return;
    }
    ctx->notify_thread = trl_thread_new(notification_thread_callback, ctx);
    trl_thread_start(ctx->notify_thread);  // a failed start is not retried
}

void zep_notify_request_stop(zep_context *ctx)
{
    if (ctx->notify_thread != nullptr)
        trl_thread_request_stop(ctx->notify_thread);
}

void zep_notify_stop(zep_context *ctx)
{
    trl_thread *thread = ctx->notify_thread;
    if (thread != nullptr) {
        trl_thread_request_stop(thread);
        trl_thread_cancel(thread);
        trl_thread_join(thread);
        trl_thread_free(thread);
        ctx->notify_thread = nullptr;
    }
    zep_notify_close_external(ctx);  // the pipe, in either mode, and the watched set
    zep_notify_feed_reset(ctx);
}
