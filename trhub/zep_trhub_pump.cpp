// Messages that the management agent delivers through a handle's pump: the
// event loop's watcher, the pump's event handler, and the list of handles
// whose pump work may run.
//
// Pump work runs on the event loop's thread (or whichever thread the library
// calls from) while the handle's owner may be tearing it down. A handle is
// therefore attached while its pump is set up; pump work marks it busy, and
// detaching waits until no work is busy. Pushed frames are dispatched under
// the handle's lock; since the teardown may itself run under that lock, the
// handler gives up waiting for the lock once the handle is detaching.
#include "trhub/zep_trhub_pump.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_hold.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_eloop.h"

namespace {

constexpr uint32_t LOG_LEVEL = 1;

struct pump_user {
    int busy = 0;
    bool detaching = false;
};

std::mutex users_lock;
std::condition_variable users_idle;
std::map<zep_context *, pump_user> users;

// Marks the handle busy for its scope; empty when the handle is not attached
// or is detaching (its context may then be gone).
class pump_work {
public:
    explicit pump_work(zep_context *ctx) : ctx_(ctx)
    {
        std::lock_guard lock(users_lock);
        auto it = users.find(ctx);
        if (it != users.end() && !it->second.detaching) {
            ++it->second.busy;
            held_ = true;
        }
    }
    ~pump_work()
    {
        if (!held_)
            return;
        std::lock_guard lock(users_lock);
        if (--users[ctx_].busy == 0)
            users_idle.notify_all();
    }
    pump_work(const pump_work &) = delete;
    pump_work &operator=(const pump_work &) = delete;

    explicit operator bool() const { return held_; }

    bool detaching() const
    {
        std::lock_guard lock(users_lock);
        return users[ctx_].detaching;
    }

    // Takes the handle's lock, unless the handle starts detaching first.
    bool lock_handle() const
    {
        auto pause = std::chrono::microseconds(100);
        while (!ctx_->lock.try_lock()) {
            if (detaching())
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(10000));
        }
        return true;
    }

private:
    zep_context *ctx_;
    bool held_ = false;
};

// Pushed frames: dispatched into the handle like the notification thread's.
void handle_notification(zep_trhub_api &api, zep_context *ctx, trhub_message *message)
{
    trl_buffer *buffer = trl_buffer_new();
    const uint64_t size = api.TRHUBGetMessageDataSize(message);
    zep_log(LOG_LEVEL, "TRHUB thread: TRZEPM_EXTAPI3_NOTIFICATION\n");
    if (size == 0) {
        zep_log(LOG_LEVEL, "TRZEPM_EXTAPI3_NOTIFICATION: in_buffer_len = NULL\n");
        trl_buffer_free(buffer);
        return;
    }
    if (zep_trhub_get() == nullptr) {
        zep_log(LOG_LEVEL, "TRZEPM_EXTAPI3_NOTIFICATION: zep_trhub = NULL\n");
    } else if (const void *data = api.TRHUBGetMessageDataBuffer(message); data == nullptr) {
        zep_log(LOG_LEVEL, "TRZEPM_EXTAPI3_NOTIFICATION: in_buffer = NULL\n");
    } else {
        trl_buffer_append(buffer, data, size);
    }
    pump_work work(ctx);
    if (!work || !work.lock_handle()) {
        zep_log(LOG_LEVEL, "TRZEPM_EXTAPI3_NOTIFICATION: app_handle = NULL\n");
    } else {
        const int result = zep_dispatch_reply(ctx, buffer);
        ctx->lock.unlock();
        zep_log(2, "TRZEPM_EXTAPI3_NOTIFICATION: handle_reply(ret = %d);\n", result);
    }
    trl_buffer_free(buffer);
}

// The agent ended the session: the library goes, the handle's requests fail.
// The hold taken by the caller keeps the library loaded until its call into
// the library has returned.
void handle_end_session(zep_context *ctx)
{
    zep_log(LOG_LEVEL, "TRHUB thread: TRHUBM_END_SESSION\n");
    pump_work work(ctx);
    if (work && ctx->connection != nullptr && ctx->connection->pump_fd >= 0)
        trl_eloop_remove_fd(ctx->connection->pump_fd);  // nothing will be processed any more
    zep_trhub_unbind();
}

}  // namespace

void zep_trhub_pump_attach(zep_context *ctx)
{
    std::lock_guard lock(users_lock);
    users[ctx] = pump_user{};
}

void zep_trhub_pump_detach(zep_context *ctx)
{
    std::unique_lock lock(users_lock);
    auto it = users.find(ctx);
    if (it == users.end())
        return;
    it->second.detaching = true;
    users_idle.wait(lock, [&] { return it->second.busy == 0; });
    users.erase(it);
}

int zep_trhub_message_pump_cb(uint32_t ready, int32_t fd, void *user_data)
{
    (void)ready;
    (void)fd;
    zep_trhub_hold api;
    if (!api)
        return 0;
    auto *ctx = static_cast<zep_context *>(user_data);
    pump_work work(ctx);
    if (work)
        api->TRHUBProcessMessagePump(0, ctx->connection->pump);
    return 0;
}

int64_t zep_trhub_process_trhub_event(void *unused, trhub_message *message, void *user_data)
{
    (void)unused;
    zep_trhub_hold api;
    if (!api)
        return TRHUBS_UNHANDLED_MESSAGE;
    auto *ctx = static_cast<zep_context *>(user_data);
    const int64_t id = api->TRHUBGetMessageID(message);
    zep_log(LOG_LEVEL, "TRHUB thread: got event\n");
    switch (id) {
    case TRHUBM_GET_VERSION:
        zep_log(LOG_LEVEL, "TRHUB thread: TRHUBM_GET_VERSION\n");
        break;
    case TRHUBM_PING:
        zep_log(LOG_LEVEL, "TRHUB thread: TRHUBM_PING\n");
        break;
    case TRHUBM_END_SESSION:
        handle_end_session(ctx);
        break;
    case TRZEPM_EXTAPI3_NOTIFICATION:
        handle_notification(*api.get(), ctx, message);
        break;
    default:
        break;
    }
    return TRHUBS_OK;
}
