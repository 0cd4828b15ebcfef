// The binding of the management-agent library libtrhubapi.so, opened at run
// time: once per process, into a zep_trhub_api table.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_BIND_H
#define TRZEP_TRHUB_ZEP_TRHUB_BIND_H

#include "trhub/zep_trhub_api.h"

// Binds libtrhubapi.so: 1 when bound (at once if it already was), else 0.
// Process-wide; not to be called from two threads at once.
int zep_trhub_bind();

// Releases the binding (logs even when nothing is bound). A call into the
// library still in progress keeps it loaded until that call has returned.
void zep_trhub_unbind();

// zep_trhub_unbind without its log line.
void zep_trhub_drop();

// The bound table, or null. Without a zep_trhub_hold the table may be
// released at any moment by an unbinding on another thread.
zep_trhub_api *zep_trhub_get();

#endif
