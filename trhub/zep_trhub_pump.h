// The message pump of a handle on the management agent: the event loop's
// watcher of its descriptor, its event handler, and the handles whose pump
// work may run.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_PUMP_H
#define TRZEP_TRHUB_ZEP_TRHUB_PUMP_H

#include <cstdint>

#include "trhub/zep_trhub_api.h"

struct zep_context;

// Event-loop watcher of the pump descriptor (user data: the context): lets
// the library deliver waiting messages to zep_trhub_process_trhub_event.
int zep_trhub_message_pump_cb(uint32_t ready, int32_t fd, void *user_data);

// The pump's event handler (user data: the context). TRHUBS_OK, or
// TRHUBS_UNHANDLED_MESSAGE when the library is not bound. Pushed frames are
// dispatched under the handle's lock, on the thread the library calls from.
int64_t zep_trhub_process_trhub_event(void *unused, trhub_message *message, void *user_data);

// Handles whose pump is set up: pump work runs only for an attached handle,
// and detaching waits until none runs.
void zep_trhub_pump_attach(zep_context *ctx);
void zep_trhub_pump_detach(zep_context *ctx);

#endif
