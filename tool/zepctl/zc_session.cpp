/*
 * Opens the connection to the agent when a command first asks for it and turns failures into
 * messages and exit statuses. Context::client applies the global options, connects once and keeps
 * the connection for later calls. A failure to connect is rethrown as Unreachable, which lets
 * report_failure tell it from a request that failed or timed out on an open connection.
 */
#include "zc_session.h"

#include <unistd.h>

#include <chrono>
#include <string_view>

namespace zepctl {
namespace {

trzep::Transport transport_of(const std::string &name)
{
    if (name == "socket")
        return trzep::Transport::socket;
    if (name == "management-agent")
        return trzep::Transport::management_agent;
    // Every name other than the two above ends here, without an error.
    return trzep::Transport::automatic;
}

void set_option(const char *key, const std::string &value)
{
    // The length is read only for binary values; texts are NUL-terminated.
    if (TRZEP_SetConfigOption(key, value.c_str(), value.size()) != 1)
        throw std::system_error(trzep::errc::invalid_parameter,
                                std::string("the library does not know the option \"") + key + "\"");
}

// Where the notification pipes are: through the options when the C++
// interface carries the folder (it then sets it on connecting), else
// straight in the library.
template <class O>
void set_notify_dir(O &options, const std::string &dir)
{
    // The test works only because `O` is a template parameter: the branch not taken is then
    // dropped uncompiled, so a missing member is no error.
    if constexpr (requires { options.notify_dir; })
        options.notify_dir = dir;
    else
        set_option("notify_dir", dir);
}

// A short human reason for each result code.
std::string_view reason(const std::error_code &code)
{
    // Numbers mean something only within their category; a system error with the same value must
    // not be given one of the texts below.
    if (code.category() != trzep::category())
        return "failed";
    switch (static_cast<trzep::errc>(code.value())) {
    case trzep::errc::error: return "the agent refused the request";
    case trzep::errc::not_initialized: return "no connection";
    case trzep::errc::internal_error: return "the request failed or its answer was not understood";
    case trzep::errc::not_available: return "the agent cannot be reached";
    case trzep::errc::lock_error: return "the lock could not be taken";
    case trzep::errc::invalid_parameter: return "invalid argument";
    case trzep::errc::buffer_too_small: return "the answer does not fit";
    }
    return "failed";
}

}  // namespace

trzep::Client &Context::client(bool follow)
{
    // `follow` matters only on the call that connects. A command that needs notifications must
    // therefore ask with true the first time.
    if (connection)
        return *connection;
    // A negative level leaves the library's logging options alone. They are set before connecting,
    // so they already apply to the connection attempt.
    if (globals.verbose >= 0) {
        set_option("log_stdout", "");
        set_option("debug_level", std::to_string(globals.verbose));
    }

    trzep::Options o;
    o.api_socket = globals.api_socket;
    // A following client adds its process id, as in "zepctl-4242", so that several running at once
    // have different names.
    o.app_name = follow ? "zepctl-" + std::to_string(::getpid()) : "zepctl";
    o.app_version = ZEPCTL_VERSION;
    o.app_description = "Trevanic Zepline command-line client";
    o.api_version = "1.01";
    o.transport = transport_of(globals.transport);
    if (follow && !globals.notify_dir.empty())  // only notifications use the pipes
        set_notify_dir(o, globals.notify_dir);
    o.request_timeout = std::chrono::milliseconds(globals.timeout_ms);
    try {
        // The connection is stored only if connect returns, so after a failure `connection` is
        // still empty and report_failure does not ask it about a timeout.
        connection.emplace(trzep::Client::connect(o));
    } catch (const std::system_error &e) {
        throw Unreachable(e.code(), e.what());
    }
    return *connection;
}

int report_failure(Context &ctx, const std::system_error &e)
{
    const std::error_code code = e.code();
    const int value = code.value();
    const std::string name = code.message();
    // Tested first, so that a failed connection attempt is reported as unreachable whatever code
    // it carries. The type decides, not the code, as a later request may fail with the same one.
    if (dynamic_cast<const Unreachable *>(&e) != nullptr) {
        ctx.out.error(value, name, "the agent cannot be reached (" + name + ")");
        return exit_unreachable;
    }
    if (ctx.connection && ctx.connection->timed_out()) {
        ctx.out.error(value, name,
                      "no answer from the agent within " + std::to_string(ctx.globals.timeout_ms) + " ms");
        return exit_timed_out;
    }
    ctx.out.error(value, name, std::string(reason(code)) + " (" + name + ")");
    return exit_failed;
}

}  // namespace zepctl
