// zepprogress: follows the update agent's progress records on a monitor socket.
#include <cstdio>

#include "tool/zp_monitor.h"
#include "tool/zp_options.h"

int main(int argc, char **argv)
{
    // Every console line must be out as soon as it is printed: the monitor
    // may run until it is killed, and its output often goes to a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    zp_options options;
    const int status = zp_parse_options(argc, argv, options);
    if (status >= 0)
        return status;

    monitor_loop(options.monitor_path, nullptr, nullptr);
    return 0;
}
