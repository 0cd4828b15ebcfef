// Option parsing and usage text.
#include "tool/zp_options.h"

#include <unistd.h>

#include <cstdio>

#include "tool/zp_console.h"

int32_t verbosity = 1;

void print_usage(const char *program)
{
    std::printf("usage: %s -[%s]\n"
                "  -? or -h        this help\n"
                "  -q              quiet\n"
                "  -Q              noisy (more verbose)\n"
                "  -C <socket>     api socket   (check trzep_config)\n"
                "  -m <socket>     monitor zep events (check trzep_config)\n"
                "\n"
                "  %s returns 0 on success\n",
                program, zp_option_string, program);
}

namespace {

constexpr int keep_going = -1;

// Handles one option getopt returned; returns keep_going or an exit status.
int take_option(int option, const char *program, zp_options &options)
{
    // -m selects the action and must come last: whatever follows it is refused.
    if (options.action != zp_action::none) {
        console_print(0, "Only one 'action' at the time allowed.\n");
        print_usage(program);
        return 1;
    }
    switch (option) {
    case 'q':
        --verbosity;
        break;
    case 'Q':
        ++verbosity;
        break;
    case 'C':
        options.api_socket = optarg;
        break;
    case 'm':
        options.action = zp_action::monitor;
        options.monitor_path = optarg;
        break;
    default:  // -?, -h, and what getopt reports as unknown or lacking its argument
        print_usage(program);
        return 0;
    }
    return keep_going;
}

}  // namespace

int zp_parse_options(int argc, char **argv, zp_options &options)
{
    const char *program = argc > 0 ? argv[0] : "zepprogress";
    int option;
    while ((option = getopt(argc, argv, zp_option_string)) != -1) {
        const int status = take_option(option, program, options);
        if (status != keep_going)
            return status;
    }
    set_print_threshold(verbosity);
    if (options.action == zp_action::none) {
        console_print(0, "No action selected\n");
        print_usage(program);
        return 1;
    }
    for (int i = optind; i < argc; ++i)
        options.channels.push_back(argv[i]);
    return keep_going;
}
