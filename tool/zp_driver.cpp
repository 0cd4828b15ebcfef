// Update check driver: client steps and the state poll.
#include "tool/zp_driver.h"

#include <array>
#include <cstring>

#include "tool/zp_console.h"
#include "tool/zp_states.h"

TRZEP_HANDLE zep_handle = nullptr;

namespace {

constexpr const char app_name[] = "zepprogress";
constexpr const char app_version[] = "1.00";
constexpr const char app_description[] = "Trevanic Zepline Progress Monitor";
constexpr const char api_version[] = "1.01";
constexpr const char comm_state_statistic[] = "zepcommstate";

// Timeouts seen while the agent reported Connecting; never reset.
int32_t connecting_count = 0;

// What a quiet second does with the communication state it read.
enum class poll_action { connecting, keep_going, finished, unexpected };

constexpr std::array<poll_action, 15> poll_actions = {
    poll_action::unexpected,  // 0 Unknown
    poll_action::unexpected,  // 1 Suspended
    poll_action::unexpected,  // 2 Suspended By Scheduler
    poll_action::unexpected,  // 3 No Network Connection
    poll_action::unexpected,  // 4 Blocked Separator
    poll_action::connecting,  // 5 Connecting
    poll_action::keep_going,  // 6 Downloading
    poll_action::keep_going,  // 7 Download Completed
    poll_action::unexpected,  // 8 Waiting Separator
    poll_action::unexpected,  // 9 Waiting
    poll_action::unexpected,  // 10 Ready Separator
    poll_action::finished,    // 11 Checked no downloads
    poll_action::finished,    // 12 Checked downloaded
    poll_action::finished,    // 13 Check failed
    poll_action::unexpected,  // 14 Ready
};

// -1 (the agent could not be asked) and numbers outside the table are unexpected.
poll_action action_of(int32_t state)
{
    if (state < 0 || static_cast<size_t>(state) >= poll_actions.size())
        return poll_action::unexpected;
    return poll_actions[static_cast<size_t>(state)];
}

}  // namespace

int zp_start_update_check(const zp_options &options)
{
    if (options.api_socket != nullptr)
        TRZEP_SetConfigOption("api_socket", options.api_socket, std::strlen(options.api_socket));

    const int result = TRZEP_Initialize(app_name, app_version, app_description, api_version, &zep_handle);
    if (result != TRZEP_OK) {
        console_print(0, "Error initializing ZEP connection %d\n", result);
        return 1;
    }
    // Failed subscriptions or check requests do not stop the tool: the
    // library logs them, and the state poll shows how the check went.
    for (const char *channel : options.channels) {
        console_print(2, "Subscribing to channel '%s'\n", channel);
        TRZEP_SubscribeForUpdate(zep_handle, channel, 0);
    }
    console_print(2, "Check for downloads\n");
    TRZEP_CheckNow(zep_handle);
    return -1;
}

int event_timeout_callback(void *)
{
    const int32_t state = TRZEP_GetStatisticsInt(zep_handle, comm_state_statistic);
    switch (action_of(state)) {
    case poll_action::connecting:
        ++connecting_count;
        console_print(1, "Connecting (%d)\r", connecting_count);
        return 0;
    case poll_action::keep_going:
        return 0;
    case poll_action::finished:
        console_print(3, "Timeout ZEP state %s\n", comm_state_text(state));
        return 1;
    case poll_action::unexpected:
        console_print(3, "What now?\n");
        return 1;
    }
    return 1;
}
