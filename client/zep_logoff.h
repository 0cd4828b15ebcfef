// Ending a handle.
#ifndef TRZEP_CLIENT_ZEP_LOGOFF_H
#define TRZEP_CLIENT_ZEP_LOGOFF_H

#include "client/zep_context.h"

// Releases a handle and everything it owns: closes its connection if one is
// left, stops its notification thread if one runs, frees its texts and
// paths, then the record. The one release path of TRZEP_Logoff and of every
// failed open. Call without holding the handle's lock, never from a callback
// of the handle; the management-agent binding is left to the caller.
void zep_handle_release(zep_context *ctx);

#endif
