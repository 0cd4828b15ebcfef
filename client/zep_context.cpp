// Creation and release of the handle record.
#include "client/zep_context.h"

#include <cstdlib>
#include <new>

#include "trzep/trl_alloc.h"

zep_context *zep_context_new()
{
    void *block = trl_calloc(1, sizeof(zep_context));
    return new (block) zep_context{};
}

void zep_context_free(zep_context *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->~zep_context();
    std::free(ctx);
}
