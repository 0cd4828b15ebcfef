// Notifications in the caller's own event loop: no thread; the caller
// watches an epoll set that holds the handle's pipe, and reads it through
// TRZEP_ProcessNotifications. The set exists from the mode's choice on, so
// the caller has one descriptor to watch before the pipe is open and after.
//
// A pipe opened without waiting for a writer reads as at its end (0 bytes)
// until the agent has opened its end; it polls neither readable nor hung up
// until then. So a read is made only after poll reported data or a hang-up,
// and a 0 read then is the agent's close.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "client/zep_log.h"
#include "client/zep_notify.h"
#include "client/zep_notify_feed.h"
#include "support/trl_fifo_private.h"
#include "trzep/trl_fifo.h"

namespace {

constexpr size_t ZEP_NOTIFY_CHUNK = 1024;
constexpr int ZEP_NOTIFY_READS_PER_CALL = 64;  // then the caller's loop has its turn

bool is_pipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Whether the pipe has data or was hung up; waits for nothing.
bool pipe_ready(int fd)
{
    pollfd pipe{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&pipe, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// One read that does not wait: the byte count, 0 at the end, -1 on failure,
// -2 when nothing is there.
ssize_t read_chunk(int fd, char *chunk)
{
    for (;;) {
        const ssize_t count = read(fd, chunk, ZEP_NOTIFY_CHUNK);
        if (count >= 0)
            return count;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        if (errno != EINTR)
            return -1;
    }
}

void close_pipe(zep_context *ctx)
{
    if (ctx->notify_fifo == nullptr)
        return;
    const int watch = ctx->notify_watch.load();
    if (watch >= 0)
        epoll_ctl(watch, EPOLL_CTL_DEL, ctx->notify_fifo->fd, nullptr);
    trl_fifo_close(ctx->notify_fifo);
    ctx->notify_fifo = nullptr;
}

// The channel is over: the pipe leaves the set (which is then never
// readable again) and the update callback hears of it, once.
void end_channel(zep_context *ctx)
{
    close_pipe(ctx);
    zep_notify_feed_reset(ctx);
    ctx->notify_ended = true;
    if (ctx->update_callback != nullptr)
        ctx->update_callback(nullptr, -1, ctx->update_user_data);
}

int process(zep_context *ctx)
{
    if (ctx->notify_ended)
        return -TRZEP_NOT_AVAILABLE;
    int handled = 0;
    char chunk[ZEP_NOTIFY_CHUNK];
    for (int reads = 0; reads < ZEP_NOTIFY_READS_PER_CALL; ++reads) {
        if (ctx->notify_fifo == nullptr || !pipe_ready(ctx->notify_fifo->fd))
            break;
        const ssize_t count = read_chunk(ctx->notify_fifo->fd, chunk);
        if (count == -2)
            break;
        if (count == -1) {
            end_channel(ctx);
            return -TRZEP_INTERNAL_ERROR;
        }
        zep_log(2, "%s notification pipe: %d bytes received\n", ctx->app_name,
                static_cast<int>(count));
        if (count == 0) {
            end_channel(ctx);
            return -TRZEP_NOT_AVAILABLE;
        }
        handled += zep_notify_feed(ctx, chunk, static_cast<size_t>(count));
    }
    return handled;
}

}  // namespace

void zep_notify_open_external(zep_context *ctx)
{
    if (ctx->notify_opened)
        return;
    ctx->notify_opened = true;
    char path[sizeof(trl_fifo::path)];
    if (ctx->notify_dir != nullptr)  // "notify_dir", as for the notification thread
        trl_fifo_format_path_in(path, sizeof path, ctx->notify_dir, ctx->app_name);
    else
        trl_fifo_format_path(path, sizeof path, ctx->app_name);
    trl_fifo *fifo = trl_fifo_open_read_nowait(path);
    epoll_event watch{};
    watch.events = EPOLLIN;
    if (fifo == nullptr || !is_pipe(fifo->fd) ||
        epoll_ctl(ctx->notify_watch.load(), EPOLL_CTL_ADD, fifo->fd, &watch) != 0) {
        trl_fifo_close(fifo);
        zep_log(1, "Open %s notification pipe error\n", ctx->app_name);
        return;
    }
    ctx->notify_fifo = fifo;
}

void zep_notify_close_external(zep_context *ctx)
{
    close_pipe(ctx);
    const int watch = ctx->notify_watch.exchange(-1);
    if (watch >= 0)
        close(watch);
}

extern "C" {

int TRZEP_SetNotificationMode(TRZEP_HANDLE handle, int mode)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (mode != TRZEP_NOTIFY_THREAD && mode != TRZEP_NOTIFY_EXTERNAL)
        return TRZEP_INVALID_PARAMETER;
    zep_context_lock guard(handle);
    if (handle->notify_registered)
        return TRZEP_ERROR;
    // The set is made once and kept until logoff, so that a caller never
    // watches a descriptor that was closed and perhaps reused.
    if (mode == TRZEP_NOTIFY_EXTERNAL && handle->notify_watch.load() < 0) {
        const int watch = epoll_create1(EPOLL_CLOEXEC);
        if (watch < 0)
            return TRZEP_INTERNAL_ERROR;
        handle->notify_watch.store(watch);
    }
    handle->notify_mode.store(mode);
    return TRZEP_OK;
}

int TRZEP_GetNotificationFd(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return -TRZEP_NOT_INITIALIZED;
    if (handle->notify_mode.load() != TRZEP_NOTIFY_EXTERNAL)
        return -TRZEP_INVALID_PARAMETER;
    return handle->notify_watch.load();
}

int TRZEP_ProcessNotifications(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return -TRZEP_NOT_INITIALIZED;
    if (handle->notify_mode.load() != TRZEP_NOTIFY_EXTERNAL)
        return -TRZEP_INVALID_PARAMETER;
    zep_context_lock guard(handle);
    return process(handle);
}

}  // extern "C"
