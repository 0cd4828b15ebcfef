// Weak stand-ins for the management-agent messaging while it is not in the
// library: the per-handle calls fail cleanly, so a handle that selected
// transport 1 is refused at its open (no handle, nothing left open). The
// messaging's own definitions take their place; this file goes when they
// land.
#include "trhub/zep_trhub.h"

__attribute__((weak)) int zep_trhub_open(zep_context *) { return 0; }

__attribute__((weak)) int zep_trhub_transact(zep_context *, trl_buffer *, trl_buffer *) { return 0; }

__attribute__((weak)) void zep_trhub_close(zep_context *) {}
