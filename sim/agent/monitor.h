// Progress records for the monitor socket: 32-bit integers in host byte
// order followed by a NUL-terminated name, one record per connection.
#ifndef ZEP_SIM_MONITOR_H
#define ZEP_SIM_MONITOR_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct StateRecord {
    int32_t aux1 = 0;  // sequence number of the record within its check
    int32_t percent = 0;
    int32_t app_state = 0;
    int32_t comm_state = 0;
    int32_t aux2 = 0;  // 1-based position of the channel, 0 outside a download
    int32_t aux3 = 0;  // number of channels in the check
    int32_t aux4 = 0;
    std::string name;
};

// Kind 3: length, 0, kind, aux1, percent, app state, comm state, aux2..aux4, name.
std::string encode_state_record(const StateRecord &r);
// Kind 1: length, 0, kind, 8 zero bytes, name.
std::string encode_completed_record(const std::string &name);

// Connects to the monitor socket, writes one record and closes. While the
// socket is missing or refuses, retries until `wait` has passed or `keep_on`
// says no. Returns true when the whole record was written.
bool push_record(const std::string &path, const std::string &record, std::chrono::milliseconds wait,
                 const std::function<bool(std::chrono::milliseconds)> &keep_on);

}  // namespace sim

#endif
