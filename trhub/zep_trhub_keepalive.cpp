// Keep-alive of a handle on the management-agent transport: a ping to the
// update agent every second, and a report to the handle's callbacks when one
// cannot be sent. Nothing starts it: the handle's requests already find out
// when the update agent is gone, and a ping thread would add a message per
// second and per handle, run the callbacks on a thread of its own, and hold
// up the teardown for as long as a ping may take (a minute).
#include "trhub/zep_trhub_keepalive.h"

#include <chrono>
#include <thread>

#include "client/zep_context.h"
#include "client/zep_log.h"
#include "support/trl_thread_private.h"
#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_hold.h"
#include "trhub/zep_trhub_msg.h"

namespace {

constexpr uint32_t LOG_LEVEL = 1;
constexpr uint32_t PING_TIMEOUT_MS = 60000;

bool stop_requested(uint32_t *flag) { return trl_thread_flag_load(flag) != 0; }

// Sleeps one second, or less when a stop is requested meanwhile.
void pause(uint32_t *stop)
{
    for (int i = 0; i < 20 && !stop_requested(stop); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// One ping; false only when it was made and its sending failed (logged).
bool ping(zep_context *ctx)
{
    zep_trhub_hold api;
    zep_connection *conn = ctx->connection;
    if (!api || conn == nullptr)
        return true;
    return zep_trhub_outgoing(*api.get(), conn, TRHUBM_PING).ping(PING_TIMEOUT_MS, "ping");
}

void report_lost(zep_context *ctx)
{
    zep_context_lock guard(ctx);
    if (ctx->variable_callback != nullptr)
        ctx->variable_callback(-1, ctx->variable_user_data);
    if (ctx->update_callback != nullptr)
        ctx->update_callback(nullptr, -1, ctx->update_user_data);
}

}  // namespace

void *zep_trhub_keepalive(void *argument, uint32_t *stop)
{
    auto *ctx = static_cast<zep_context *>(argument);
    while (!stop_requested(stop) && ctx->connection != nullptr && zep_trhub_get() != nullptr) {
        pause(stop);
        if (stop_requested(stop))
            break;
        if (!ping(ctx)) {
            report_lost(ctx);
            break;
        }
    }
    zep_log(LOG_LEVEL, "Exiting ping thread because of shutdown\n");
    return nullptr;
}
