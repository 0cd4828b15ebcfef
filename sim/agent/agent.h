// Everything one simulated agent holds, shared by its client sessions and
// its background check.
#ifndef ZEP_SIM_AGENT_H
#define ZEP_SIM_AGENT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "agent_state.h"
#include "agent_store.h"
#include "check_runner.h"
#include "notifier.h"
#include "options.h"

namespace sim {

struct Agent {
    explicit Agent(const Options &o)
        : options(o),
          state(o.comm_state),
          store(o.download_dir, o.config, o.messages),
          notifier(o.pipe_dir),
          checks(*this),
          refusals_left(o.refuse_count)
    {
    }

    // Sends `frame` once into the pipe of every application registered for
    // this kind of notification (and name or channel).
    void notify(Notify kind, const std::string &name, uint32_t channel, const std::string &frame);
    // True when this hello is to be refused; counts the refusal.
    bool take_refusal();

    const Options &options;
    AgentState state;
    AgentStore store;
    Notifier notifier;
    CheckRunner checks;
    std::atomic<int64_t> refusals_left;  // -1: refuse every hello
};

}  // namespace sim

#endif
