// Creation and release of the handle record.
#include "client/zep_context.h"

#include <cstdlib>
#include <new>

#include "trzep/trl_alloc.h"

// Builds the handle record by placement new in zeroed C storage, which is why release clears the
// two kept frames, runs the destructor by hand and then calls std::free.
zep_context *zep_context_new()
{
    void *block = trl_calloc(1, sizeof(zep_context));
    auto *ctx = new (block) zep_context{};
    ctx->request_timeout_ms.store(config_request_timeout_ms);
    trl_buffer_init(&ctx->call_request);
    trl_buffer_init(&ctx->call_reply);
    return ctx;
}

void zep_context_free(zep_context *ctx)
{
    if (ctx == nullptr)
        return;
    trl_buffer_clear(&ctx->call_request);
    trl_buffer_clear(&ctx->call_reply);
    ctx->~zep_context();
    std::free(ctx);
}
