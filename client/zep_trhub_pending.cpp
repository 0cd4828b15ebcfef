// Weak stand-ins for the management-agent transport while it is not in the
// library: binding always fails (as when libtrhubapi.so is absent), so no
// handle ever selects transport 1, and the per-handle calls fail cleanly.
#include "client/zep_trhub_pending.h"

#include "client/zep_log.h"

__attribute__((weak)) int zep_trhub_bind()
{
    zep_log(1, "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n");
    return 0;
}

__attribute__((weak)) void zep_trhub_unbind() { zep_log(1, "MMM Closing TRHUB thread\n"); }

__attribute__((weak)) int zep_trhub_open(zep_context *) { return 0; }

__attribute__((weak)) int zep_trhub_transact(zep_context *, trl_buffer *, trl_buffer *) { return 0; }

__attribute__((weak)) void zep_trhub_close(zep_context *) {}
