// The minimal agent the statistics benchmarks talk to: a hello gets the hello
// reply and every other frame the answer to "zepcommstate", and a handle
// opened on such an agent of its own.
#ifndef TRZEP_BENCH_BENCH_STATS_AGENT_H
#define TRZEP_BENCH_BENCH_STATS_AGENT_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_peer.h"
#include "trzep/trzep.h"

namespace bench {

// "zepcommstate" (type 92), and its answer: the value 12 (type 1103).
inline constexpr std::string_view kStatsRequest{
    "\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0czepcommstate", 24};
inline constexpr std::string_view kStatsReply{"\x00\x00\x00\x08\x00\x00\x04\x4f\x00\x00\x00\x0c", 12};
// Hello reply: type 1010, "TRZEP-EXTAPI-3", version 3, text "b".
inline constexpr std::string_view kHelloReply{
    "\x00\x00\x00\x1f\x00\x00\x03\xf2\x00\x00\x00\x0eTRZEP-EXTAPI-3"
    "\x00\x00\x00\x03\x00\x00\x00\x01"
    "b",
    35};

// One whole frame into `frame` (at most `capacity` bytes); false at the end.
inline bool read_frame(int fd, char *frame, size_t capacity)
{
    if (!read_exact(fd, frame, 4))
        return false;
    const uint32_t length = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                            (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
    return length + 4 <= capacity && read_exact(fd, frame + 4, length);
}

// A connection of the minimal agent, until the client hangs up.
inline void serve_statistics(int fd)
{
    char frame[512];
    while (read_frame(fd, frame, sizeof frame)) {
        const bool hello = std::memcmp(frame + 4, "\x00\x00\x00\x0a", 4) == 0;
        const std::string_view reply = hello ? kHelloReply : kStatsReply;
        if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            break;
    }
}

// A handle from TRZEP_Initialize on a minimal agent of its own, with the
// request time limit `limit` (0: none).
struct StatisticsHandle {
    Peer peer;
    TRZEP_HANDLE handle = nullptr;
    explicit StatisticsHandle(const char *dir_template, uint32_t limit = 0)
        : peer(dir_template, serve_statistics)
    {
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        TRZEP_SetConfigOption("api_socket", peer.path().c_str(), peer.path().size());
        if (TRZEP_Initialize("bench", "1.00", "bench", "1.01", &handle) != TRZEP_OK ||
            (limit != 0 && TRZEP_SetRequestTimeout(handle, limit) != TRZEP_OK))
            std::abort();
    }
    ~StatisticsHandle() { TRZEP_Logoff(handle); }
    StatisticsHandle(const StatisticsHandle &) = delete;
    StatisticsHandle &operator=(const StatisticsHandle &) = delete;
    bool round_trip() { return TRZEP_GetStatisticsInt(handle, "zepcommstate") == 12; }
};

}  // namespace bench

#endif
