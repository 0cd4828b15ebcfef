// Global options and the one connection a zepctl run makes.
#ifndef ZEPCTL_ZC_SESSION_H
#define ZEPCTL_ZC_SESSION_H

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <trzep/trzep.hpp>

#include "zc_output.h"

namespace zepctl {

struct Globals {
    std::string api_socket;  // empty: the library's default
    std::string notify_dir;  // empty: the library's default
    uint32_t timeout_ms = 5000;
    bool json = false;
    int verbose = -1;  // the library's log level on standard error; -1: no log
    std::string transport = "auto";
};

// Thrown (as a std::system_error) when the agent cannot be reached; carries
// the library's result code.
class Unreachable : public std::system_error {
public:
    using std::system_error::system_error;
};

struct Context {
    Context(const Globals &g, Output &o) : globals(g), out(o) {}

    // The connection, opened on first use. Commands that follow
    // notifications pass `follow`: the agent keeps one notification pipe per
    // application name, so theirs is made unique to this process.
    trzep::Client &client(bool follow = false);

    const Globals &globals;
    Output &out;
    std::optional<trzep::Client> connection;
};

// Prints the failure of a request and returns its exit status: no answer
// within the limit, the agent not reached, or refused and failed.
int report_failure(Context &ctx, const std::system_error &e);

}  // namespace zepctl

#endif
