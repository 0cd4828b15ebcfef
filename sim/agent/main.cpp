// zep-agent-sim: a simulated update agent for developing and testing
// clients of the update agent's API.
#include <signal.h>

#include <cstdio>
#include <string>

#include "agent.h"
#include "log.h"
#include "options.h"
#include "server.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// Blocks SIGINT and SIGTERM in this thread and every thread it makes; the
// mask to wait with, which lets them through, goes to `wait_mask`.
void catch_stop_signals(sigset_t &wait_mask)
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a client or monitor gone mid-write is no reason to die

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
}

int run(const sim::Options &options)
{
    sigset_t wait_mask;
    catch_stop_signals(wait_mask);
    sim::Agent agent(options);
    sim::Server server(agent);
    std::string error;
    if (!server.listen(options.api_path, error)) {
        std::fprintf(stderr, "zep-agent-sim: %s\n", error.c_str());
        return 2;
    }
    agent.notifier.start();
    server.run(stop_requested, wait_mask);
    sim::trace("stopping");
    agent.checks.stop();
    server.close();
    agent.notifier.stop();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    sim::Options options;
    std::string error;
    switch (sim::parse_options(argc, argv, options, error)) {
    case sim::ParseResult::help:
        sim::print_help(stdout);
        return 0;
    case sim::ParseResult::version:
        std::puts("zep-agent-sim 1.0.0");
        return 0;
    case sim::ParseResult::error:
        std::fprintf(stderr, "zep-agent-sim: %s\nTry 'zep-agent-sim --help'.\n", error.c_str());
        return 2;
    case sim::ParseResult::run:
        break;
    }
    sim::log_enable(options.log);
    return run(options);
}
