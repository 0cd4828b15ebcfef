// A hold on the bound management-agent library. Code that calls into the
// library holds one for the length of the call, so that an unbinding
// requested meanwhile (the agent ending the session from inside a library
// call) releases the library only after the call returned.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_HOLD_H
#define TRZEP_TRHUB_ZEP_TRHUB_HOLD_H

#include "trhub/zep_trhub_api.h"

// Keeps the bound library loaded while it is held; empty when nothing is
// bound. Hold one across every call into the library.
class zep_trhub_hold {
public:
    zep_trhub_hold();
    ~zep_trhub_hold();
    zep_trhub_hold(const zep_trhub_hold &) = delete;
    zep_trhub_hold &operator=(const zep_trhub_hold &) = delete;

    explicit operator bool() const { return api_ != nullptr; }
    zep_trhub_api *operator->() const { return api_; }
    zep_trhub_api *get() const { return api_; }

private:
    zep_trhub_api *api_;
};

#endif
