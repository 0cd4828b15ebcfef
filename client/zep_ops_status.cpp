// Operations answered by a plain status: subscriptions, check now, channel
// variables and installation status.
#include "client/zep_call.h"
#include "client/zep_log.h"

extern "C" {

// Each call here turns its arguments into one request on the handle and returns that request's
// status unchanged. They share one order: a null handle is answered first, because the log lines
// read handle->app_name, then a null name or update where the call takes one, and only then is the
// zep_call built, which lives until the return. The layout given as template argument decides
// which request goes out and which values it takes. The level 2 log line is written only after
// TRZEP_OK.
int TRZEP_SubscribeForUpdate(TRZEP_HANDLE handle, const char *name, int32_t value)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_SubscribeForUpdate");
    zep_call call(handle);
    zep_log(1, "%s: subsrcibing for %s...\n", handle->app_name, name);
    const int result =
        call.status_request<zep_request_subscribe_for_update>(zep_text(name), value);
    if (result == TRZEP_OK)
        zep_log(2, "%s subscribes for %s\n", handle->app_name, name);
    return result;
}

int TRZEP_SubscribeForUpdateWithFlags(TRZEP_HANDLE handle, const char *name, int32_t value,
                                      uint32_t flags)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_SubscribeForUpdate");
    // The flags are cast only for the %d in the log lines, where 0xFFFFFFFF shows as -1; the
    // request still carries the unsigned value.
    const int shown = static_cast<int>(flags);
    zep_call call(handle);
    zep_log(1, "%s: subsrcibing for %s with flags %d...\n", handle->app_name, name, shown);
    const int result = call.status_request<zep_request_subscribe_for_update_with_flags>(
        zep_text(name), value, flags);
    if (result == TRZEP_OK)
        zep_log(2, "%s subscribes for %s with flags %d\n", handle->app_name, name, shown);
    return result;
}

int TRZEP_UnSubscribeUpdate(TRZEP_HANDLE handle, const char *name)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_UnSubscribeUpdate");
    zep_call call(handle);
    zep_log(1, "%s: unsubsrcibing from %s...\n", handle->app_name, name);
    const int result = call.status_request<zep_request_unsubscribe_update>(zep_text(name));
    if (result == TRZEP_OK)
        zep_log(2, "%s unsubsribes update %s\n", handle->app_name, name);
    return result;
}

int TRZEP_CheckNow(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle);
    zep_log(1, "%s: envoking CheckNow...\n", handle->app_name);
    // This layout takes no values, so the handle is the only argument to check.
    const int result = call.status_request<zep_request_check_now>();
    if (result == TRZEP_OK)
        zep_log(2, "%s envokes CheckNow\n", handle->app_name);
    return result;
}

int TRZEP_SetChannelVariable(TRZEP_HANDLE handle, uint32_t channel, int32_t attribute,
                             const char *name, const void *value, uint32_t length)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_SetChannelVariable");
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_SetChannelVariable %s ..\n", handle->app_name, name);
    // The value may hold any bytes, so its length travels with it in the blob instead of being
    // found by a terminator. The caller must keep both valid until the call returns.
    const int result = call.status_request<zep_request_set_channel_variable>(
        channel, attribute, zep_text(name), zep_blob{value, length});
    if (result == TRZEP_OK)
        zep_log(2, "%s TRZEP_SetChannelVariable ok\n", handle->app_name);
    return result;
}

int TRZEP_SetInstallationStatus(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update,
                                int32_t status, int32_t status2, const char *text)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (update == nullptr)
        return zep_invalid_parameter("TRZEP_SetInstallationStatus");
    zep_call call(handle);
    zep_log(1, "%s: setting status of %s...\n", handle->app_name, update->name);
    // The text is optional: null is sent as an empty text, so the layout still gets its five
    // values in the same order.
    const int result = call.status_request<zep_request_set_installation_status>(
        zep_text(update->name), update->version, status, status2,
        zep_text(text != nullptr ? text : ""));
    if (result == TRZEP_OK)
        zep_log(2, "%s sets installation status: {%s, %d, %d, %d}\n", handle->app_name,
                update->name, update->version, status, status2);
    return result;
}

}  // extern "C"
