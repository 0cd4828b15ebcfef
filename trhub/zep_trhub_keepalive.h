// Keep-alive of a handle on the management-agent transport.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_KEEPALIVE_H
#define TRZEP_TRHUB_ZEP_TRHUB_KEEPALIVE_H

#include <cstdint>

// Keep-alive body (a trl_thread body; argument: the context): pings the
// update agent every second while no stop is requested, the handle has a
// connection and the library is bound; on a failed ping it reports the loss
// to the handle's variable and update callbacks and ends. Nothing starts it.
void *zep_trhub_keepalive(void *argument, uint32_t *stop_requested);

#endif
