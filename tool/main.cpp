// zepprogress: asks the update agent to check for downloads at once and
// follows its progress records on a monitor socket until the check is over.
#include <cstdio>

#include "tool/zp_driver.h"
#include "tool/zp_monitor.h"
#include "tool/zp_options.h"

int main(int argc, char **argv)
{
    // Every console line must be out as soon as it is printed, and its output
    // often goes to a pipe. Set before the first output, the only point at
    // which a stream's buffering may be changed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    zp_options options;
    int status = zp_parse_options(argc, argv, options);
    if (status >= 0)
        return status;
    status = zp_start_update_check(options);
    if (status >= 0)
        return status;

    monitor_loop(options.monitor_path, event_timeout_callback, nullptr);
    return 0;
}
