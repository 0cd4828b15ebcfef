// The agent's message queue. These operations keep the handle's status as it
// is and report every failure as TRZEP_INTERNAL_ERROR; their traces are their
// own. A missing handle is refused silently, once the arguments that are
// judged without a handle have passed.
#include "client/zep_call.h"
#include "client/zep_log.h"

namespace {

constexpr auto ZEP_KEEP_STATUS = zep_call::status_rule::kept;

// Logs "<operation>: <name of result>" at level 1; returns `result`.
int report(const char *operation, int result)
{
    zep_log(1, "%s: %s\n", operation, zep_result_name(result));
    return result;
}

}  // namespace

extern "C" {

int TRZEP_RegisterForMessages(TRZEP_HANDLE handle, const char *name, void *hook, void *hook_data)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle, ZEP_KEEP_STATUS);
    if (call.exchange<zep_request_register_for_messages>(zep_text(name)) != zep_outcome::handled)
        return TRZEP_INTERNAL_ERROR;
    if (hook != nullptr) {
        handle->hook = hook;
        handle->hook_data = hook_data;
    }
    return TRZEP_OK;
}

int TRZEP_GetPendingMessages(TRZEP_HANDLE handle, void *buffer, uint64_t *size)
{
    if (buffer == nullptr || *size == 0) {
        zep_log(6, "TRZEP_GetPendingMessages: %s\n", zep_result_name(TRZEP_INVALID_PARAMETER));
        return TRZEP_INVALID_PARAMETER;
    }
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle, ZEP_KEEP_STATUS);
    zep_log(6, "ZEPAPI: zep_msg_send\n");
    if (!call.send<zep_request_get_pending_messages>()) {
        zep_log(6, "%s: error sending data to ZEP\n", handle->app_name);
        return TRZEP_INTERNAL_ERROR;
    }
    zep_log(6, "ZEPAPI: handle_reply\n");
    if (call.dispatch() == 0) {
        zep_log(6, "%s: error handling reply\n", handle->app_name);
        return TRZEP_INTERNAL_ERROR;
    }
    if (*size < handle->result_len) {
        *size = handle->result_len;  // the answer stays in the handle
        return TRZEP_BUFFER_TOO_SMALL;
    }
    call.copy_message(buffer, size);
    return TRZEP_OK;
}

int TRZEP_GetMessageById(TRZEP_HANDLE handle, const char *id, void *buffer, uint64_t *size)
{
    static constexpr const char *operation = "TRZEP_GetMessageById";
    if (id == nullptr || buffer == nullptr)
        return report(operation, TRZEP_INVALID_PARAMETER);
    if (*size == 0)
        return report(operation, TRZEP_BUFFER_TOO_SMALL);
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle, ZEP_KEEP_STATUS);
    // Whatever the data slot holds after the reply is the answer, so an
    // earlier request's leftover must not pass for it.
    zep_release_data(handle);
    if (!call.send<zep_request_get_message_by_id>(zep_text(id)))
        return report(operation, TRZEP_INTERNAL_ERROR);
    call.dispatch();
    if (*size < handle->result_len) {
        *size = handle->result_len;  // the answer stays in the handle
        return report(operation, TRZEP_BUFFER_TOO_SMALL);
    }
    call.copy_message(buffer, size);
    return TRZEP_OK;
}

int TRZEP_AckMessageById(TRZEP_HANDLE handle, const char *id)
{
    static constexpr const char *operation = "TRZEP_AckMessageById";
    if (id == nullptr)
        return report(operation, TRZEP_INVALID_PARAMETER);
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle, ZEP_KEEP_STATUS);
    if (!call.send<zep_request_ack_message_by_id>(zep_text(id)) || call.dispatch() == 0)
        return report(operation, TRZEP_INTERNAL_ERROR);
    const int result = handle->result_int != 0 ? TRZEP_OK : TRZEP_ERROR;
    zep_release_data(handle);
    return result;
}

int TRZEP_UnRegisterForMessages(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle, ZEP_KEEP_STATUS);
    call.send<zep_request_unregister_for_messages>();  // the reply is not read
    return TRZEP_OK;
}

}  // extern "C"
