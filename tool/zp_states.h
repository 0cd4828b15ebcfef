// The update agent's communication and application states as they appear in
// progress records and in the statistic "zepcommstate", with their texts.
#ifndef ZEPPROGRESS_ZP_STATES_H
#define ZEPPROGRESS_ZP_STATES_H

#include <cstdint>

enum zep_comm_state : int32_t {
    ZEP_COMM_UNKNOWN = 0,
    ZEP_COMM_SUSPENDED = 1,
    ZEP_COMM_SUSPENDED_BY_SCHEDULER = 2,
    ZEP_COMM_NO_NETWORK = 3,
    ZEP_COMM_BLOCKED_SEPARATOR = 4,
    ZEP_COMM_CONNECTING = 5,
    ZEP_COMM_DOWNLOADING = 6,
    ZEP_COMM_DOWNLOAD_COMPLETED = 7,
    ZEP_COMM_WAITING_SEPARATOR = 8,
    ZEP_COMM_WAITING = 9,
    ZEP_COMM_READY_SEPARATOR = 10,
    ZEP_COMM_CHECKED_NO_DOWNLOADS = 11,
    ZEP_COMM_CHECKED_DOWNLOADED = 12,
    ZEP_COMM_CHECK_FAILED = 13,
    ZEP_COMM_READY = 14,
};

enum zep_app_state : int32_t {
    ZEP_APP_UNKNOWN = 0,
    ZEP_APP_ENABLED = 1,
    ZEP_APP_DISABLED = 2,
    ZEP_APP_STOPPED = 3,
    ZEP_APP_MALFUNCTION = 4,
    ZEP_APP_EXPIRED = 5,
};

// Text of a state number; "Invalid" for a number outside the table. The
// texts are constants.
const char *comm_state_text(int32_t state);
const char *app_state_text(int32_t state);

#endif
