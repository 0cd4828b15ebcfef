// The tool's update check with the update agent: the client steps between
// the command line and the monitor loop, and the loop's timeout callback that
// asks the agent how the check is going.
#ifndef ZEPPROGRESS_ZP_DRIVER_H
#define ZEPPROGRESS_ZP_DRIVER_H

#include "trzep/trzep.h"
#include "tool/zp_options.h"

// The tool's one handle on the agent; never logged off, it ends with the
// process.
extern TRZEP_HANDLE zep_handle;

// Points the library at the -C socket when one was given, opens zep_handle,
// subscribes each channel in command-line order and asks for a check now.
// Returns -1 to go on to the monitor loop, or the exit status to end with
// (1 when no handle could be opened, after its message).
int zp_start_update_check(const zp_options &options);

// Monitor-loop timeout callback (the user data is not used): asks the agent
// for "zepcommstate" and returns 0 while it connects or downloads, 1 to end
// the loop in any other state or when the agent cannot be asked.
int event_timeout_callback(void *user_data);

#endif
