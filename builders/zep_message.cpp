// The message context and the release of built packets.
#include "trzep/zep_builders.h"

#include <cstdlib>

// Nothing reads it; it exists so that the builders that want a context can
// tell a caller who made one from a caller who did not.
struct zep_message_context {
    int unused;
};

extern "C" {

// Plain malloc, not the fatal allocator: this interface reports its own
// allocation failures (3), and callers release the context with free().
int zep_message_context_new(zep_message_context **context)
{
    if (context == nullptr)
        return TRZEP_INVALID_PARAMETER;
    *context = static_cast<zep_message_context *>(std::malloc(sizeof(zep_message_context)));
    return *context != nullptr ? TRZEP_OK : TRZEP_INTERNAL_ERROR;
}

int zep_message_context_free(zep_message_context *context)
{
    if (context == nullptr)
        return TRZEP_INVALID_PARAMETER;
    std::free(context);
    return TRZEP_OK;
}

int zep_message_free(void *packet)
{
    if (packet == nullptr)
        return TRZEP_INVALID_PARAMETER;
    std::free(packet);
    return TRZEP_OK;
}

}  // extern "C"
