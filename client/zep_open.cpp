// Opening a handle: the transport choice, one attempt (connection and
// hello) and the attempts of TRZEP_Initialize.
#include "client/zep_open.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "client/zep_connection.h"
#include "client/zep_hello.h"
#include "client/zep_log.h"
#include "client/zep_logoff.h"
#include "trzep/trl_alloc.h"

namespace {

// Three attempts with a one-second pause after the first and the second, so a call in which all of
// them fail takes at least two seconds.
constexpr int ZEP_INITIALIZE_ATTEMPTS = 3;

// app_name holds the name with its NUL; longer names are refused, not cut,
// since the name also names the notification pipe.
bool valid_arguments(const char *app_name, const char *app_version, const char *app_description,
                     const char *api_version, TRZEP_HANDLE *handle)
{
    if (app_name == nullptr || app_version == nullptr || app_description == nullptr ||
        api_version == nullptr || handle == nullptr)
        return false;
    // The scan stops at the field's size: with a field of N bytes, a name of N - 1 characters
    // passes, while a longer one yields N and is refused.
    return strnlen(app_name, sizeof(zep_context::app_name)) < sizeof(zep_context::app_name);
}

// Every failed attempt ends here: the handle with what it opened is released,
// then the binding of the management-agent library made for it.
int fail_attempt(zep_context *ctx, int result)
{
    zep_handle_release(ctx);
    if (use_trhub_transport == 1)
        zep_transport_unbind();
    return result;
}

}  // namespace

int zep_initialize_attempt(const char *app_name, const char *app_version,
                           const char *app_description, const char *api_version,
                           TRZEP_HANDLE *handle)
{
    // Cleared before anything can fail, so a caller never finds an old pointer after a failed
    // attempt. The null test is needed here because valid_arguments judges `handle` only further
    // down.
    if (handle != nullptr)
        *handle = nullptr;
    // Returns directly and not through fail_attempt, since no context exists yet to release.
    if (!zep_transport_choose())
        return TRZEP_NOT_AVAILABLE;
    zep_context *ctx = zep_context_new();
    // Judged after the transport choice and the allocation, so a refusal has to go through
    // fail_attempt like any later failure. TRZEP_Initialize does not tell the codes apart: to its
    // caller this one also becomes TRZEP_NOT_AVAILABLE.
    if (!valid_arguments(app_name, app_version, app_description, api_version, handle)) {
        zep_log(1, "TRZEP_Initialize: %s\n", zep_result_name(TRZEP_INVALID_PARAMETER));
        return fail_attempt(ctx, TRZEP_INVALID_PARAMETER);
    }
    zep_log(1, "%s: connecting to ZEP...\n", app_name);
    // The handle gets its own copies of the paths, so its strings do not depend on the
    // configuration globals staying as they are.
    ctx->api_socket_path = xstrdup(config_api_socket);
    ctx->zep_socket_path = xstrdup(config_zep_socket);
    if (config_notify_dir != nullptr)
        ctx->notify_dir = xstrdup(config_notify_dir);
    const uint32_t transport = use_trhub_transport == 1 ? ZEP_TRANSPORT_TRHUB : ZEP_TRANSPORT_SOCKET;
    if (!zep_connection_open(ctx, transport, ZEP_MODULE_OID, ctx->api_socket_path)) {
        zep_log(1, "%s: error connecting to ZEP\n", app_name);
        return fail_attempt(ctx, TRZEP_NOT_AVAILABLE);
    }
    if (!zep_greet(ctx, app_name, app_version, app_description, api_version))
        return fail_attempt(ctx, TRZEP_NOT_AVAILABLE);
    // The name fits with its NUL because valid_arguments has bounded it. The caller's handle is
    // set only here, once connection and hello have both succeeded.
    std::strcpy(ctx->app_name, app_name);
    *handle = ctx;
    zep_log(2, "%s connects to ZEP\n", app_name);
    return TRZEP_OK;
}

extern "C" int TRZEP_Initialize(const char *app_name, const char *app_version,
                                const char *app_description, const char *api_version,
                                TRZEP_HANDLE *handle)
{
    zep_log(1, "TRZEP_Initialize: not redirecting\n");
    // Both defaults must be in place before the first attempt, which copies the two strings. They
    // stay in the globals, so later calls find them set.
    if (config_zep_socket == nullptr)
        config_zep_socket = xstrdup(ZEP_DEFAULT_ZEP_SOCKET);
    if (config_api_socket == nullptr)
        config_api_socket = xstrdup(ZEP_DEFAULT_API_SOCKET);
    for (int attempt = 1; attempt <= ZEP_INITIALIZE_ATTEMPTS; ++attempt) {
        if (zep_initialize_attempt(app_name, app_version, app_description, api_version,
                                   handle) == TRZEP_OK)
            return TRZEP_OK;
        if (attempt < ZEP_INITIALIZE_ATTEMPTS)
            std::this_thread::sleep_for(std::chrono::seconds(1));  // whole, despite signals
    }
    return TRZEP_NOT_AVAILABLE;
}
