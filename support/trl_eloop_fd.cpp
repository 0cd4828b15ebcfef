// Descriptor watchers of the event loop. The list is sorted by descriptor,
// highest first, so every lookup stops at the first lower descriptor; a
// deleted watcher waiting for release sits behind the live one of its
// descriptor.
#include <fcntl.h>
#include <sys/select.h>

#include <cstdlib>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

namespace {

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Inserts `watcher` in descriptor order; false when a live watcher of its
// descriptor is there already. Lock 2 held.
bool insert_watcher(trl_list *watchers, trl_fd_watcher *watcher)
{
    void *p = trl_list_first(watchers);
    while (p != nullptr && static_cast<trl_fd_watcher *>(p)->fd > watcher->fd)
        p = trl_list_next(watchers);
    if (p == nullptr)
        return trl_list_append(watchers, watcher) == 1;
    auto *at = static_cast<trl_fd_watcher *>(p);
    if (at->fd == watcher->fd && at->state == TRL_ENTRY_ACTIVE)
        return false;
    return trl_list_insert_before(watchers, watcher) == 1;
}

// The live watcher of `fd`, with the list cursor on it, or null. Lock 2 held.
trl_fd_watcher *find_live(trl_list *watchers, int32_t fd)
{
    for (void *p = trl_list_first(watchers); p != nullptr; p = trl_list_next(watchers)) {
        auto *watcher = static_cast<trl_fd_watcher *>(p);
        if (watcher->fd < fd)
            break;
        if (watcher->fd == fd && watcher->state == TRL_ENTRY_ACTIVE)
            return watcher;
    }
    return nullptr;
}

bool in_set_range(int32_t fd) { return fd >= 0 && fd < FD_SETSIZE; }

void mark(fd_set *set, int32_t fd, bool chosen, bool on)
{
    if (!chosen)
        return;
    if (on)
        FD_SET(fd, set);
    else
        FD_CLR(fd, set);
}

// Adds (`on`) or takes away `flags` on the live watcher of `fd` and in the
// master sets, keeping the count of watchers with flags; 0 when a watcher
// matched, 1 otherwise.
int change_flags(int32_t fd, uint32_t flags, bool on)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    flags &= TRL_FD_READ | TRL_FD_WRITE;
    bool matched = false;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        if (trl_fd_watcher *watcher = find_live(loop->watchers, fd)) {
            matched = true;
            const bool was_active = watcher->flags != 0;
            std::atomic_ref<uint32_t>(watcher->flags)
                .store(on ? watcher->flags | flags : watcher->flags & ~flags,
                       std::memory_order_relaxed);
            mark(&loop->read_master, fd, (flags & TRL_FD_READ) != 0, on);
            mark(&loop->write_master, fd, (flags & TRL_FD_WRITE) != 0, on);
            const bool is_active = watcher->flags != 0;
            if (is_active && !was_active)
                loop->active_watchers++;
            else if (was_active && !is_active)
                loop->active_watchers--;
        }
    }
    trl_eloop_wake();
    return matched ? 0 : 1;
}

}  // namespace

extern "C" {

int trl_eloop_add_fd(int32_t fd, trl_fd_callback callback, void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || !in_set_range(fd))
        return 1;
    set_nonblocking(fd);  // stays so even when the watcher is refused
    auto *watcher = static_cast<trl_fd_watcher *>(trl_malloc(sizeof(trl_fd_watcher)));
    watcher->fd = fd;
    watcher->flags = 0;
    watcher->callback = callback;
    watcher->user_data = user_data;
    watcher->state = TRL_ENTRY_ACTIVE;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        if (!insert_watcher(loop->watchers, watcher)) {
            std::free(watcher);
            return 1;
        }
        loop->highest_fd = static_cast<trl_fd_watcher *>(trl_list_first(loop->watchers))->fd;
    }
    trl_eloop_wake();
    return 0;
}

int trl_eloop_remove_fd(int32_t fd)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        if (trl_fd_watcher *watcher = find_live(loop->watchers, fd)) {
            trl_deleted_count(loop->watchers_deleted).fetch_add(1);
            FD_CLR(fd, &loop->read_master);
            FD_CLR(fd, &loop->write_master);
            trl_entry_state(watcher->state).store(TRL_ENTRY_DELETED, std::memory_order_release);
            if (watcher->flags != 0)
                loop->active_watchers--;
            if (fd == loop->highest_fd) {
                auto *following = static_cast<trl_fd_watcher *>(trl_list_next(loop->watchers));
                loop->highest_fd = following != nullptr ? following->fd : 0;
            }
        }
    }
    trl_eloop_wake();
    return 0;
}

int trl_eloop_enable_fd(int32_t fd, uint32_t flags) { return change_flags(fd, flags, true); }

int trl_eloop_disable_fd(int32_t fd, uint32_t flags) { return change_flags(fd, flags, false); }

}  // extern "C"
