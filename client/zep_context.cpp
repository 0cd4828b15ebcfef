// Creation and release of the handle record.
#include "client/zep_context.h"

#include <cstdlib>
#include <new>

#include "trzep/trl_alloc.h"

zep_context *zep_context_new()
{
    void *block = trl_calloc(1, sizeof(zep_context));
    auto *ctx = new (block) zep_context{};
    ctx->request_timeout_ms.store(config_request_timeout_ms);
    return ctx;
}

void zep_context_free(zep_context *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->~zep_context();
    std::free(ctx);
}
