// Opening a handle: one attempt of TRZEP_Initialize.
#ifndef TRZEP_CLIENT_ZEP_OPEN_H
#define TRZEP_CLIENT_ZEP_OPEN_H

#include "client/zep_context.h"

// One attempt of TRZEP_Initialize: a result code; on TRZEP_OK *handle holds
// the new handle, otherwise it is null and nothing is left allocated or open.
int zep_initialize_attempt(const char *app_name, const char *app_version,
                           const char *app_description, const char *api_version,
                           TRZEP_HANDLE *handle);

#endif
