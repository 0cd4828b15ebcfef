// The upstream queue: items queued by name (narrow or wide) and cancelled by
// the identifier the agent gave them.
#include "client/zep_call.h"
#include "client/zep_log.h"

namespace {

// Both queue requests carry the name field, the two values and the data, and
// are answered with the item's identifier in `result_int`.
template <class Layout>
int queue_upstream(zep_call &call, zep_blob name, int32_t value1, int32_t value2,
                   const char *data, int32_t *id)
{
    const int result = call.status_request<Layout>(name, value1, value2, zep_text(data));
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
    return queue_upstream<zep_request_queue_upstream>(call, zep_text(name), value1, value2, data,
                                                      id);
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
    return queue_upstream<zep_request_queue_upstream_wchar>(call, zep_wide_text(name), value1,
                                                            value2, data, id);
}

int TRZEP_CancelUpstream(TRZEP_HANDLE handle, uint32_t id)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    zep_call call(handle);
    zep_log(1, "%s: cancelling upstream %d...\n", handle->app_name, static_cast<int>(id));
    return call.status_request<zep_request_cancel_upstream>(id);
}

}  // extern "C"
