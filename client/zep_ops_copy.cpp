// Operations that return a data answer into the caller's buffer: zero-filled
// answers (locations, configuration texts, available updates) and terminated
// answers (channel variables, installation status).
#include "client/zep_call.h"
#include "client/zep_log.h"

namespace {

// Both locations: `unit` is the size of one character of the buffer.
template <class Layout>
int get_location(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update, void *buffer,
                 uint64_t *size, uint64_t unit)
{
    // Checked before the log line and the request read update->name. A null handle yields
    // TRZEP_INVALID_PARAMETER here, while the operations with a terminated answer yield
    // TRZEP_NOT_INITIALIZED.
    if (handle == nullptr || update == nullptr)
        return TRZEP_INVALID_PARAMETER;
    zep_call call(handle);
    // The buffer is prepared before the request goes out, and the capacity found now is kept for
    // the copy at the end. `unit` lets the same code serve char and wchar_t buffers.
    const uint64_t capacity = zep_call::zero_fill(buffer, size, unit);
    zep_log(1, "%s: requesting update location for %s...\n", handle->app_name, update->name);
    // Every failure of the request is folded into TRZEP_INTERNAL_ERROR; the code that
    // plain_request gave does not reach the caller.
    if (call.plain_request<Layout>(zep_text(update->name), update->version) != TRZEP_OK)
        return TRZEP_INTERNAL_ERROR;
    // The trace prints the literal text <path> in place of the location, so the answer itself does
    // not get into the log.
    zep_log(2, "%s gets path to %s(%d): <path>\n", handle->app_name, update->name,
            update->version);
    // Takes the capacity from before the request along with `size`, through which the caller hears
    // about the length. Its result is the operation's result.
    return call.copy_zero_filled(buffer, capacity, size, unit);
}

// Both configuration texts.
template <class Layout>
int get_configuration_string(TRZEP_HANDLE handle, const char *name, char *buffer, uint64_t *size)
{
    if (handle == nullptr)
        return TRZEP_INVALID_PARAMETER;
    zep_call call(handle);
    // A unit of 1, since both configuration texts are delivered as char.
    const uint64_t capacity = zep_call::zero_fill(buffer, size, 1);
    zep_log(1, "%s: requesting configuration for %s...\n", handle->app_name, name);
    if (call.plain_request<Layout>(zep_text(name)) != TRZEP_OK)
        return TRZEP_INTERNAL_ERROR;
    zep_log(2, "%s gets config string to %s\n", handle->app_name, name);
    return call.copy_zero_filled(buffer, capacity, size, 1);
}

}  // namespace

extern "C" {

int TRZEP_GetUpdateLocation(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update, char *buffer,
                            uint64_t *size)
{
    // The narrow and the wide variant differ in the request layout and in the unit, and in nothing
    // else.
    return get_location<zep_request_get_update_location>(handle, update, buffer, size, 1);
}

int TRZEP_GetUpdateLocationWchar(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update,
                                 wchar_t *buffer, uint64_t *size)
{
    // The unit must match the element type of the buffer: where wchar_t has 4 bytes, as is usual
    // on Linux, it is 4.
    return get_location<zep_request_get_update_location_wchar>(handle, update, buffer, size,
                                                               sizeof(wchar_t));
}

int TRZEP_GetConfigurationString(TRZEP_HANDLE handle, const char *name, char *buffer,
                                 uint64_t *size)
{
    // Shares its whole course with TRZEP_GetConfigurationString2; only the request layout tells
    // the two apart.
    return get_configuration_string<zep_request_get_configuration_string>(handle, name, buffer,
                                                                          size);
}

int TRZEP_GetConfigurationString2(TRZEP_HANDLE handle, const char *name, char *buffer,
                                  uint64_t *size)
{
    return get_configuration_string<zep_request_get_configuration_string2>(handle, name, buffer,
                                                                           size);
}

int TRZEP_GetAvailableUpdates(TRZEP_HANDLE handle, char *buffer, uint64_t *size)
{
    if (handle == nullptr)
        return TRZEP_INVALID_PARAMETER;
    zep_call call(handle);
    const uint64_t capacity = zep_call::zero_fill(buffer, size, 1);
    zep_log(1, "%s: TRZEP_GetAvailableUpdates()...\n", handle->app_name);
    // The request has no arguments, as the answer concerns all updates and not a named one.
    // Failures are folded into TRZEP_INTERNAL_ERROR as in the helpers above.
    if (call.plain_request<zep_request_get_available_updates>() != TRZEP_OK)
        return TRZEP_INTERNAL_ERROR;
    zep_log(2, "%s gets available updates\n", handle->app_name);
    return call.copy_zero_filled(buffer, capacity, size, 1);
}

int TRZEP_GetChannelVariable(TRZEP_HANDLE handle, uint32_t channel, const char *name,
                             int32_t *attribute, char *buffer, uint64_t *size)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_GetChannelVariable");
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_GetChannelVariable %s ...\n", handle->app_name, name);
    // Unlike the zero-filled operations, this one hands the status on unchanged. On failure it
    // returns before it writes to `attribute` or `buffer`.
    int result =
        call.status_request<zep_request_get_channel_variable>(channel, zep_text(name));
    if (result != TRZEP_OK)
        return result;
    // Optional for the caller. It is written before the text is copied, so it is set even when
    // copy_terminated then fails.
    if (attribute != nullptr)
        *attribute = handle->result_int;
    // The copy's result replaces that of the request: an answer the agent gave successfully still
    // ends in an error if it cannot be delivered.
    result = call.copy_terminated(buffer, size);
    if (result == TRZEP_OK)
        zep_log(2, "%s TRZEP_GetChannelVariable ok\n", handle->app_name);
    return result;
}

int TRZEP_GetInstallationStatus(TRZEP_HANDLE handle, const char *name, int32_t version,
                                int32_t *status, int32_t *status2, char *text, uint64_t *size)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_GetInstallationStatus");
    zep_call call(handle);
    zep_log(1, "%s: getting status of %s...\n", handle->app_name, name);
    int result =
        call.status_request<zep_request_get_installation_status>(zep_text(name), version);
    if (result != TRZEP_OK)
        return result;
    // Both numbers are optional, each on its own, and are stored before the text is handled. A
    // caller whose text cannot be copied therefore still has them.
    if (status != nullptr)
        *status = handle->result_int;
    if (status2 != nullptr)
        *status2 = handle->result_int2;
    // A caller that wants only the numbers passes a null `text`. Nothing is copied then, and the
    // answer's data is released so that it does not stay in the handle; `result` remains the
    // TRZEP_OK of the request and `size` is not touched.
    if (text != nullptr)
        result = call.copy_terminated(text, size);
    else
        zep_release_data(handle);
    // The values come from the handle and not from the out parameters, so the line is complete
    // even when the caller passed null for them.
    if (result == TRZEP_OK)
        zep_log(2, "%s gets installation status: {%s, %d, %d, %d}\n", handle->app_name, name,
                version, handle->result_int, handle->result_int2);
    return result;
}

}  // extern "C"
