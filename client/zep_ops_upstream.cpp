// The upstream queue: items queued by name (narrow or wide) and cancelled by
// the identifier the agent gave them.
#include "client/zep_log.h"
#include "client/zep_ops_pattern.h"
#include "client/zep_packets.h"

namespace {

// Both queue requests carry the name field, the two values and the data, and
// are answered with the item's identifier in `result_int`.
int queue_upstream(zep_call &call, uint32_t type, zep_blob_field name, int32_t value1,
                   int32_t value2, const char *data, int32_t *id)
{
    const int result =
        call.status_request(type, name, u32_field(value1), u32_field(value2), text_field(data));
    if (result == TRZEP_OK)
        *id = call.ctx()->result_int;
    return result;
}

}  // namespace

extern "C" {

int TRZEP_QueueUpstream(TRZEP_HANDLE handle, const char *name, int32_t value1, int32_t value2,
                        const char *data, int32_t *id)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr || data == nullptr)
        return zep_invalid_parameter("TRZEP_QueueUpstream");
    zep_call call(handle);
    zep_log(1, "%s: queuing for upstream %s...\n", handle->app_name, name);
    return queue_upstream(call, ZEP_API_PACKET_TYPE_CS_QUEUE_UPSTREAM, text_field(name), value1,
                          value2, data, id);
}

int TRZEP_QueueUpstreamWchar(TRZEP_HANDLE handle, const wchar_t *name, int32_t value1,
                             int32_t value2, const char *data, int32_t *id)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr || data == nullptr)
        return zep_invalid_parameter("TRZEP_QueueUpstream");
    zep_call call(handle);
    zep_log(1, "%s: queuing for upstream (WCHAR)...\n", handle->app_name);
    return queue_upstream(call, ZEP_API_PACKET_TYPE_CS_QUEUE_UPSTREAM_WCHAR,
                          wide_text_field(name), value1, value2, data, id);
}

int TRZEP_CancelUpstream(TRZEP_HANDLE handle, uint32_t id)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle);
    zep_log(1, "%s: cancelling upstream %d...\n", handle->app_name, static_cast<int>(id));
    return call.status_request(ZEP_API_PACKET_TYPE_CS_CANCEL_UPSTREAM, u32_field(id));
}

}  // extern "C"
