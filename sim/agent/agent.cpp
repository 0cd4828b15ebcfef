/*
 * Fans notification frames out to registered applications and counts down the hellos to refuse,
 * without a lock.
 */
#include "agent.h"

namespace sim {

void Agent::notify(Notify kind, const std::string &name, uint32_t channel, const std::string &frame)
{
    for (const auto &app : state.targets(kind, name, channel))
        notifier.send(app, frame);
}

bool Agent::take_refusal()
{
    if (options.refusal == HelloRefusal::none)
        return false;
    int64_t left = refusals_left.load();
    for (;;) {
        if (left == 0)
            return false;
        // A failed exchange reloads left, so two sessions cannot both take the last refusal; a
        // negative count is never lowered.
        if (left < 0 || refusals_left.compare_exchange_weak(left, left - 1))
            return true;
    }
}

}  // namespace sim
