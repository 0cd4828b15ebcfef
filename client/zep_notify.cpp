// The notification channel of the socket transport: one thread per handle
// reads the handle's named pipe in chunks and dispatches each chunk.
//
// The thread runs with cancellation disabled except while it waits in a read
// of the pipe, so a logoff's cancellation never lands while the handle's lock
// is held, a chunk is being dispatched or the pipe is being opened. The open
// (which waits for the agent to open its end) is ended by zep_notify_stop
// opening the pipe for writing itself.
#include "client/zep_notify.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "support/trl_fifo_private.h"
#include "support/trl_thread_private.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_fifo.h"
#include "trzep/trl_thread.h"

namespace {

constexpr size_t ZEP_NOTIFY_CHUNK = 1024;

enum zep_notify_phase : int { ZEP_NOTIFY_IDLE = 0, ZEP_NOTIFY_OPENING, ZEP_NOTIFY_OPENED };

// Deferred cancellation is allowed for the life of this object.
class cancellation_window {
public:
    cancellation_window() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~cancellation_window() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    cancellation_window(const cancellation_window &) = delete;
    cancellation_window &operator=(const cancellation_window &) = delete;
};

// Opens the handle's pipe for reading unless a stop has begun. The phase is
// published before the stop flag is read, and zep_notify_stop sets the flag
// before it reads the phase (both sequentially consistent): either this
// thread sees the stop, or the stopper sees it opening and unblocks it.
trl_fifo *open_pipe(zep_context *ctx, bool *skipped)
{
    trl_fifo_format_path(ctx->notify_path, sizeof ctx->notify_path, ctx->app_name);
    ctx->notify_phase.store(ZEP_NOTIFY_OPENING);
    *skipped = ctx->notify_stopping.load();
    trl_fifo *fifo = *skipped ? nullptr : trl_fifo_open_read(ctx->app_name);
    ctx->notify_phase.store(ZEP_NOTIFY_OPENED);
    return fifo;
}

// Ends the thread's wait in open_pipe, if it is in one: a writer's open
// completes the reader's.
void unblock_pipe_open(zep_context *ctx)
{
    ctx->notify_stopping.store(true);
    while (ctx->notify_phase.load() == ZEP_NOTIFY_OPENING) {
        const int fd = open(ctx->notify_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

void dispatch_chunk(zep_context *ctx, const char *chunk, size_t count)
{
    trl_buffer *buffer = trl_buffer_new();
    trl_buffer_append(buffer, chunk, count);
    zep_dispatch_reply(ctx, buffer);  // takes the handle's lock
    trl_buffer_free(buffer);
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
    bool skipped = false;
    trl_fifo *fifo = open_pipe(ctx, &skipped);
    if (fifo == nullptr) {
        if (!skipped)
            zep_log(1, "Open %s notification pipe error\n", ctx->app_name);
        return nullptr;
    }
    {
        zep_context_lock guard(ctx);
        ctx->notify_fifo = fifo;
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
        dispatch_chunk(ctx, chunk, static_cast<size_t>(count));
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
    if (thread == nullptr)
        return;
    trl_thread_request_stop(thread);
    unblock_pipe_open(ctx);
    trl_thread_cancel(thread);
    trl_thread_join(thread);
    trl_thread_free(thread);
    ctx->notify_thread = nullptr;
    if (ctx->notify_fifo != nullptr) {
        trl_fifo_close(ctx->notify_fifo);
        ctx->notify_fifo = nullptr;
    }
}
