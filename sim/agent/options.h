// Command line of zep-agent-sim.
#ifndef ZEP_SIM_OPTIONS_H
#define ZEP_SIM_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "protocol.h"

namespace sim {

enum class HelloRefusal { none, status, protocol, close };
enum class HelloAccept { reply, status };

inline constexpr const char *kDefaultApiSocket = "/var/opt/trevanic/trzep//run/api_socket_simplified";
inline constexpr const char *kDefaultPipeDir = "/var/opt/trevanic/trzep//run";
inline constexpr const char *kDefaultDownloadDir = "/var/opt/trevanic/trzep/downloads";

struct Options {
    std::string api_path = kDefaultApiSocket;
    std::string monitor_path;  // empty: no monitor records
    std::string pipe_dir = kDefaultPipeDir;
    std::string download_dir = kDefaultDownloadDir;
    HelloRefusal refusal = HelloRefusal::none;
    int64_t refuse_count = -1;  // hellos to refuse; -1 every one
    HelloAccept accept = HelloAccept::reply;
    uint32_t step_ms = 100;
    uint32_t connect_steps = 0;
    uint32_t download_steps = 4;
    bool fail_check = false;
    int32_t comm_state = comm_ready;  // reported before the first check
    std::vector<std::pair<std::string, std::string>> config;
    std::vector<std::string> messages;
    bool log = false;
};

enum class ParseResult { run, help, version, error };

// On `error` the message (without program name) is in `error_text`.
ParseResult parse_options(int argc, char **argv, Options &out, std::string &error_text);
void print_help(std::FILE *to);

}  // namespace sim

#endif
