// Registrations for notifications, which store a callback of their kind and
// start the handle's notification thread, and the unregistrations, which only
// tell the agent.
#include "client/zep_call.h"
#include "client/zep_log.h"
#include "client/zep_notify.h"

namespace {

// After a successful registration: the callback slots of its kind take the
// callback and its user data, and notifications start flowing.
template <class Callback>
void install(zep_context *ctx, Callback *slot, void **data_slot, Callback callback, void *data)
{
    *slot = callback;
    *data_slot = data;
    // From the first registration on, TRZEP_SetNotificationMode refuses to change the mode. The
    // unregistrations do not clear this flag.
    ctx->notify_registered = true;
    // Comes after the slots are filled, so that the first notification finds its callback. Each
    // registration gets here, which is harmless: an existing thread is kept, and in external mode
    // the pipe is opened only once.
    zep_notify_start(ctx);
}

}  // namespace

extern "C" {

int TRZEP_RegisterForUpdateNotification(TRZEP_HANDLE handle, const char *name,
                                        TRZEP_UPDATE_CALLBACK callback, void *user_data)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    // A null callback is refused before the agent is asked, so there is no registration at the
    // agent without a receiver in the handle.
    if (name == nullptr || callback == nullptr)
        return zep_invalid_parameter("TRZEP_RegisterForUpdateNotification");
    zep_call call(handle);
    zep_log(1, "%s: registering update notification %s...\n", handle->app_name, name);
    const int result =
        call.status_request<zep_request_register_for_update_notification>(zep_text(name));
    // A refused registration leaves the callback of an earlier one in place and does not start the
    // channel.
    if (result != TRZEP_OK)
        return result;
    // The handle has one slot for updates, not one per name: after registering A with one callback
    // and B with another, only the second callback is left. In external mode it is also called
    // with a null update and -1 when the channel ends, so it must cope with both.
    install(handle, &handle->update_callback, &handle->update_user_data, callback, user_data);
    zep_log(2, "%s registers update notification for %s\n", handle->app_name, name);
    return TRZEP_OK;
}

int TRZEP_UnRegisterUpdateNotification(TRZEP_HANDLE handle, const char *name)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_UnRegisterUpdateNotification");
    zep_call call(handle);
    zep_log(1, "%s: unregistering update notification %s...\n", handle->app_name, name);
    // Only the agent is told. The callback and its user data stay in the handle, so what
    // `user_data` points to must remain valid after this call; in external mode the end of the
    // channel still reaches the callback.
    const int result =
        call.status_request<zep_request_unregister_update_notification>(zep_text(name));
    if (result == TRZEP_OK)
        zep_log(2, "%s unregisters update notification for %s\n", handle->app_name, name);
    return result;
}

// The user data comes before the callback here, the reverse of the two other registrations.
int TRZEP_RegisterForChannelVariableChange(TRZEP_HANDLE handle, uint32_t channel,
                                           void *user_data, TRZEP_VARIABLE_CALLBACK callback)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (callback == nullptr)
        return zep_invalid_parameter("TRZEP_RegisterForChannelVariableChange");
    // A signed copy for the %d of the traces; the request carries the unsigned channel.
    const int shown = static_cast<int>(channel);
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_RegisterForChannelVariableChange %d...\n", handle->app_name, shown);
    const int result =
        call.status_request<zep_request_register_for_channel_variable_change>(channel);
    if (result != TRZEP_OK)
        return result;
    // A slot pair separate from that of the updates, but shared by all channels: registering a
    // second channel with another callback replaces the first.
    install(handle, &handle->variable_callback, &handle->variable_user_data, callback,
            user_data);
    zep_log(2, "%s TRZEP_RegisterForChannelVariableChange ok for %d\n", handle->app_name, shown);
    return TRZEP_OK;
}

int TRZEP_UnRegisterForChannelVariableChange(TRZEP_HANDLE handle, uint32_t channel)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    const int shown = static_cast<int>(channel);
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_UnRegisterForChannelVariableChange %d...\n", handle->app_name, shown);
    // The channel number is all that selects the registration to drop. The variable callback stays
    // installed, also for other channels that are still registered.
    const int result =
        call.status_request<zep_request_unregister_for_channel_variable_change>(channel);
    if (result == TRZEP_OK)
        zep_log(2, "%s TRZEP_UnRegisterForChannelVariableChange for %d\n", handle->app_name,
                shown);
    return result;
}

int TRZEP_RegisterForProgressNotification(TRZEP_HANDLE handle, TRZEP_PROGRESS_CALLBACK callback,
                                          void *user_data)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (callback == nullptr)
        return zep_invalid_parameter("TRZEP_RegisterForProgressNotification");
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_RegisterForProgressNotification...\n", handle->app_name);
    // No name or channel narrows this registration; its counterpart below sends the same constant.
    const int result = call.status_request<zep_request_register_for_progress_notification>(0);
    if (result != TRZEP_OK)
        return result;
    // The third kind of callback has its own slots too, so registering for progress does not
    // disturb the update and variable callbacks.
    install(handle, &handle->progress_callback, &handle->progress_user_data, callback,
            user_data);
    zep_log(2, "%s TRZEP_RegisterForProgressNotification ok\n", handle->app_name);
    return TRZEP_OK;
}

int TRZEP_UnRegisterProgressNotification(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle);
    zep_log(1, "%s: TRZEP_UnRegisterProgressNotification...\n", handle->app_name);
    // As with the other kinds, success changes nothing in the handle's slots, and neither the
    // thread nor the pipe is stopped here.
    const int result = call.status_request<zep_request_unregister_progress_notification>(0);
    if (result == TRZEP_OK)
        zep_log(2, "%s TRZEP_UnRegisterProgressNotification\n", handle->app_name);
    return result;
}

}  // extern "C"
