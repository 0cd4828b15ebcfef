// State texts, one table each, indexed by the state number.
#include "tool/zp_states.h"

#include <array>
#include <cstddef>

namespace {

// Turns state numbers into fixed texts: both public functions pass their own table to one
// bounds-checked template. The order of the entries must follow the enum values in the header.
constexpr std::array<const char *, 15> comm_state_texts = {
    "Unknown",
    "Suspended",
    "Suspended By Scheduler",
    "No Network Connection",
    "Blocked Separator",
    "Connecting",
    "Downloading",
    "Download Completed",
    "Waiting Separator",
    "Waiting",
    "Ready Separator",
    "Checked no downloads",
    "Checked downloaded",
    "Check failed",
    "Ready",
};
// Catches a missing or extra text, 15 entries against 14 + 1, but not two texts in swapped places.
static_assert(comm_state_texts.size() == ZEP_COMM_READY + 1);

constexpr std::array<const char *, 6> app_state_texts = {
    "Unknown", "Enabled", "Disabled", "Stopped", "Malfunction", "Expired",
};
static_assert(app_state_texts.size() == ZEP_APP_EXPIRED + 1);

constexpr const char *invalid_state_text = "Invalid";

template <std::size_t N>
constexpr const char *state_text(const std::array<const char *, N> &texts, int32_t state)
{
    // N is the first number past the table: among the application texts 5 gives "Expired" and 6
    // gives "Invalid".
    if (state < 0 || static_cast<std::size_t>(state) >= N)
        return invalid_state_text;
    return texts[static_cast<std::size_t>(state)];
}

}  // namespace

const char *comm_state_text(int32_t state) { return state_text(comm_state_texts, state); }

const char *app_state_text(int32_t state) { return state_text(app_state_texts, state); }
