// Locks on updates: TRZEP_LockUpdate hands the caller a TRZEP_LOCK, which
// TRZEP_UnLockUpdate consumes whatever the agent answers.
#include <cstdlib>
#include <memory>

#include "client/zep_call.h"
#include "client/zep_log.h"
#include "trzep/trl_alloc.h"

namespace {

// Undoes the two allocations of TRZEP_LockUpdate. The name goes first, since its pointer lies in
// the structure.
void free_lock(TRZEP_LOCK *lock)
{
    std::free(lock->name);
    std::free(lock);
}

using owned_lock = std::unique_ptr<TRZEP_LOCK, decltype(&free_lock)>;

}  // namespace

extern "C" {

int TRZEP_LockUpdate(TRZEP_HANDLE handle, const char *name, int32_t version, int32_t option,
                     TRZEP_LOCK **lock)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (name == nullptr)
        return zep_invalid_parameter("TRZEP_LockUpdate");
    zep_call call(handle);
    zep_log(1, "%s: locking %s...\n", handle->app_name, name);
    const int result =
        call.status_request<zep_request_lock_update>(zep_text(name), version, option);
    if (result != TRZEP_OK)
        return result;
    // Made only after the agent has granted the lock, so a failed call leaves nothing to free and
    // does not touch `*lock`.
    auto *made = static_cast<TRZEP_LOCK *>(trl_malloc(sizeof(TRZEP_LOCK)));
    // A copy of its own, so the caller's string need not live as long as the lock.
    made->name = xstrdup(name);
    made->version = version;
    // The agent's answer identifies the lock. It is the only field that TRZEP_UnLockUpdate sends
    // back; name and version serve its traces.
    made->lock_id = handle->result_int;
    *lock = made;
    zep_log(2, "%s locks update %s (%d)\n", handle->app_name, made->name, made->version);
    return TRZEP_OK;
}

int TRZEP_UnLockUpdate(TRZEP_HANDLE handle, TRZEP_LOCK *lock)
{
    if (handle == nullptr)
        return TRZEP_NOT_INITIALIZED;
    if (lock == nullptr)
        return zep_invalid_parameter("TRZEP_UnLockUpdate");
    // From here on each return frees the lock, so the caller must not use it again even if the
    // agent refused. A call turned away by the checks above leaves it with the caller. The release
    // happens at scope end, after the last trace has read the name.
    const owned_lock consumed(lock, free_lock);
    zep_call call(handle);
    zep_log(1, "%s: unlocking %s...\n", handle->app_name, lock->name);
    const int result = call.status_request<zep_request_unlock_update>(lock->lock_id);
    if (result == TRZEP_OK)
        zep_log(2, "%s unlocks update %s (%d)\n", handle->app_name, lock->name, lock->version);
    return result;
}

}  // extern "C"
