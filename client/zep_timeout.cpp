// The time limit of a handle's exchanges, and whether one ran out.
#include "client/zep_context.h"

extern "C" {

int TRZEP_SetRequestTimeout(TRZEP_HANDLE handle, uint32_t milliseconds)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    handle->request_timeout_ms.store(milliseconds);
    return TRZEP_OK;
}

int TRZEP_HasTimedOut(TRZEP_HANDLE handle)
{
    if (handle == nullptr)
        return -TRZEP_NOT_INITIALIZED;
    return handle->timed_out.load() ? 1 : 0;
}

}  // extern "C"
