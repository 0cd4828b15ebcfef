// Command line of zepprogress: "?hqQC:m:" and positional channel names.
#ifndef ZEPPROGRESS_ZP_OPTIONS_H
#define ZEPPROGRESS_ZP_OPTIONS_H

#include <cstdint>
#include <vector>

// Changed by -Q (+1) and -q (-1) while options are parsed; becomes the print
// threshold once they are all read.
extern int32_t verbosity;

enum class zp_action { none, monitor };

// What the command line asked for. The texts point into argv.
struct zp_options {
    zp_action action = zp_action::none;
    const char *monitor_path = nullptr;  // -m
    const char *api_socket = nullptr;    // -C, may stay absent
    std::vector<const char *> channels;  // positional arguments, in order
};

// The option string, also shown in the usage text.
inline constexpr const char zp_option_string[] = "?hqQC:m:";

// Prints the usage text with `program` in both of its places.
void print_usage(const char *program);

// Parses argv with getopt into `options` and sets the print threshold from
// verbosity. Returns -1 when the tool should go on, otherwise the exit status
// to end with (usage or help already printed).
int zp_parse_options(int argc, char **argv, zp_options &options);

#endif
