// Answers to the client library's requests.
#ifndef ZEP_SIM_HANDLERS_H
#define ZEP_SIM_HANDLERS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

struct Agent;

// What a request handler may learn about, and change in, its client's session.
struct SessionInfo {
    uint64_t id = 0;
    bool greeted = false;      // a hello was accepted
    std::string app;           // application name from that hello
    std::string pipe_app;      // name whose pipe this session holds, if any
    bool close_after = false;  // end the session once the reply is sent
};

// The reply bytes for one request (possibly none); unknown types get a
// status reply with a failure status.
std::string handle_request(Agent &agent, SessionInfo &session, uint32_t type, std::string_view body);

// Name of a request type for traces ("GET_STATISTICS_INT"), or "unknown".
std::string_view request_name(uint32_t type);

}  // namespace sim

#endif
