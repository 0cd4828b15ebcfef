// Ending a handle: the release of everything it owns, and TRZEP_Logoff.
#include "client/zep_logoff.h"

#include <cstdlib>

#include "client/zep_connection.h"
#include "client/zep_log.h"
#include "client/zep_notify.h"

void zep_handle_release(zep_context *ctx)
{
    {
        // A callback running on the notification thread must not find a
        // half-closed connection.
        zep_context_lock guard(ctx);
        zep_connection_close(ctx);
    }
    zep_notify_stop(ctx);
    std::free(ctx->server_text);
    std::free(ctx->result_data);
    std::free(ctx->api_socket_path);
    std::free(ctx->zep_socket_path);
    std::free(ctx->notify_dir);
    zep_context_free(ctx);
}

extern "C" int TRZEP_Logoff(TRZEP_HANDLE ctx)
{
    if (ctx != nullptr) {
        zep_log(2, "%s logs off from ZEP\n", ctx->app_name);
        // The agent closes the notification pipe when the connection goes:
        // that is no end of channel to report.
        zep_notify_request_stop(ctx);
        {
            zep_context_lock guard(ctx);
            if (ctx->connection != nullptr) {
                zep_connection_close(ctx);
                zep_transport_unbind();
            }
        }
        zep_handle_release(ctx);
        std::free(config_api_socket);
        std::free(config_zep_socket);
        std::free(config_notify_dir);
        config_api_socket = nullptr;
        config_zep_socket = nullptr;
        config_notify_dir = nullptr;
    }
    zep_log_close();
    return 0;
}
