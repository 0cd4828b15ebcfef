/*
 * Turns the command line into an options structure and prints the help text, both driven by one
 * table of options. Parsing builds the getopt_long() tables from those rows, maps each result back
 * to its row and hands the value to a single function that checks and stores it. The first
 * unacceptable word ends parsing with a message, and values stored before it stay in the
 * structure. A new option needs an id, a table row and a case in the storing function.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace sim {
namespace {

// Numbering starts at 256, above any character code, so a long option's id cannot be confused with
// a one-letter option.
enum OptionId : int {
    opt_api = 256,
    opt_monitor,
    opt_pipe_dir,
    opt_download_dir,
    opt_refuse_hello,
    opt_refuse_count,
    opt_accept_hello,
    opt_step_ms,
    opt_connect_steps,
    opt_download_steps,
    opt_fail_check,
    opt_comm_state,
    opt_config,
    opt_message,
    opt_log,
    opt_help,
    opt_version,
};

// arg is only the placeholder shown in the help; has_arg decides whether a value is demanded. A
// line break in help starts a new line in the same column.
struct OptionRow {
    const char *name;
    bool has_arg;
    OptionId id;
    const char *arg;
    const char *help;
    char short_name = '\0';  // the one-letter form beside --name, if any
};

// The order of the rows is the order of the help output.
constexpr OptionRow kOptions[] = {
    {"api", true, opt_api, "PATH",
     "listen for clients on the Unix socket PATH\n"
     "(default /var/opt/trevanic/trzep//run/api_socket_simplified)"},
    {"monitor", true, opt_monitor, "PATH",
     "push one progress record per connection to the monitor\n"
     "socket PATH during each update check"},
    {"pipe-dir", true, opt_pipe_dir, "DIR",
     "folder of the clients' notification pipes zep_fifo_NAME\n"
     "(default /var/opt/trevanic/trzep//run)"},
    {"download-dir", true, opt_download_dir, "DIR",
     "folder named in update locations\n(default /var/opt/trevanic/trzep/downloads)"},
    {"refuse-hello", true, opt_refuse_hello, "HOW",
     "refuse hellos: 'status' (status reply 0), 'protocol'\n"
     "(hello reply naming TRZEP-EXTAPI-2) or 'close' (no answer)"},
    {"refuse-count", true, opt_refuse_count, "N",
     "refuse only the first N hellos, then accept (default: all)"},
    {"accept-hello", true, opt_accept_hello, "HOW",
     "accept hellos with a 'reply' (hello reply, the default)\n"
     "or a 'status' (status reply 11)"},
    {"step-ms", true, opt_step_ms, "N", "milliseconds between progress records (default 100)"},
    {"connect-steps", true, opt_connect_steps, "N",
     "quiet seconds spent connecting before the downloads\n(default 0)"},
    {"download-steps", true, opt_download_steps, "N",
     "downloading records per channel, 1 to 100 (default 4)"},
    {"fail-check", false, opt_fail_check, nullptr, "every update check ends in 'Check failed'"},
    {"comm-state", true, opt_comm_state, "N",
     "communication state reported before the first check\n(default 14, Ready)"},
    {"config", true, opt_config, "NAME=VALUE",
     "add or replace a configuration value (repeatable)"},
    {"message", true, opt_message, "TEXT", "queue a message for clients (repeatable)"},
    {"log", false, opt_log, nullptr, "log each request and event on standard error"},
    {"help", false, opt_help, nullptr, "show this help and exit", 'h'},
    {"version", false, opt_version, nullptr, "show the version and exit"},
};

bool parse_number(const char *text, uint64_t max, uint64_t &out)
{
    // strtoull() would skip leading blanks and accept a sign, turning "-1" into a huge value, so
    // the first character must be a digit. This also rejects an empty string.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    // Cleared first because strtoull() sets errno on overflow but leaves it alone on success.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The end test rejects trailing text, so "10ms" is not read as 10.
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// Both bounds are inclusive, and out keeps its old value on failure. The maximum is tested in 64
// bits, so the cast cannot cut anything off.
bool parse_u32(const char *text, uint32_t min, uint32_t max, uint32_t &out)
{
    uint64_t value = 0;
    if (!parse_number(text, max, value) || value < min)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// Matches whole words with exact case, and leaves out untouched when none fits.
bool parse_refusal(std::string_view text, HelloRefusal &out)
{
    constexpr std::pair<std::string_view, HelloRefusal> kinds[] = {
        {"status", HelloRefusal::status},
        {"protocol", HelloRefusal::protocol},
        {"close", HelloRefusal::close},
    };
    for (const auto &[name, kind] : kinds)
        if (text == name) {
            out = kind;
            return true;
        }
    return false;
}

// Splits at the first '=', so "A=B=C" gives the name "A" and the value "B=C". "A=" gives an empty
// value, while "=B" and "A" are refused. A repeated name is appended as another entry, in command
// line order.
bool parse_config(std::string_view text, Options &o)
{
    const size_t eq = text.find('=');
    if (eq == 0 || eq == std::string_view::npos)
        return false;
    o.config.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    return true;
}

// Stores one option's value; false when the value is not acceptable.
bool apply(Options &o, OptionId id, const char *arg)
{
    uint32_t n = 0;
    switch (id) {
    case opt_api: o.api_path = arg; return !o.api_path.empty();
    case opt_monitor: o.monitor_path = arg; return !o.monitor_path.empty();
    case opt_pipe_dir: o.pipe_dir = arg; return !o.pipe_dir.empty();
    case opt_download_dir: o.download_dir = arg; return true;
    case opt_refuse_hello: return parse_refusal(arg, o.refusal);
    case opt_refuse_count:
        if (!parse_u32(arg, 0, UINT32_MAX, n))
            return false;
        // Goes through n because the field is a signed 64-bit number whose -1 stands for no limit;
        // that value cannot be given on the command line.
        o.refuse_count = n;
        return true;
    case opt_accept_hello:
        if (std::string_view(arg) != "reply" && std::string_view(arg) != "status")
            return false;
        o.accept = std::string_view(arg) == "reply" ? HelloAccept::reply : HelloAccept::status;
        return true;
    case opt_step_ms: return parse_u32(arg, 0, 3600000, o.step_ms);
    case opt_connect_steps: return parse_u32(arg, 0, 3600, o.connect_steps);
    case opt_download_steps: return parse_u32(arg, 1, 100, o.download_steps);
    case opt_fail_check: o.fail_check = true; return true;
    case opt_comm_state:
        if (!parse_u32(arg, 0, INT32_MAX, n))
            return false;
        // The INT32_MAX bound above keeps this cast from turning negative.
        o.comm_state = static_cast<int32_t>(n);
        return true;
    case opt_config: return parse_config(arg, o);
    case opt_message: o.messages.emplace_back(arg); return true;
    case opt_log: o.log = true; return true;
    // Nothing to store: parse_options() turns these two into its result.
    case opt_help:
    case opt_version: return true;
    }
    return false;
}

// Takes either an OptionId or a one-letter code, as getopt_long() returns both: 'h' and opt_help
// lead to the same row.
const OptionRow *find_row(int id)
{
    for (const auto &entry : kOptions)
        if (entry.id == id || (entry.short_name != '\0' && entry.short_name == id))
            return &entry;
    return nullptr;
}

}  // namespace

ParseResult parse_options(int argc, char **argv, Options &out, std::string &error_text)
{
    std::vector<option> table;
    for (const auto &entry : kOptions)
        table.push_back({entry.name, entry.has_arg ? required_argument : no_argument, nullptr, entry.id});
    // getopt_long() finds the end of the table by this all-zero row.
    table.push_back({nullptr, 0, nullptr, 0});
    // The leading colon makes getopt_long() return ':' for a missing value, which sets it apart
    // from '?' for an unknown option.
    std::string shorts = ":";
    for (const auto &entry : kOptions)
        if (entry.short_name != '\0')
            shorts += entry.short_name;

    ParseResult result = ParseResult::run;
    // Keeps getopt_long() from printing its own messages; the caller gets them in error_text.
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1) {
        const char *word = argv[optind - 1];
        if (c == '?' || c == ':') {
            error_text = std::string(c == ':' ? "option needs a value: " : "unknown option: ") + word;
            return ParseResult::error;
        }
        const OptionRow *entry = find_row(c);
        // Replaces a one-letter code by the row's id, so the tests below need to know only ids.
        c = entry->id;
        if (!apply(out, static_cast<OptionId>(c), optarg)) {
            error_text = std::string("bad value for --") + entry->name + ": '" + (optarg ? optarg : "") + "'";
            return ParseResult::error;
        }
        // Help wins over version in either order. Parsing goes on after both, so a bad option
        // later on is still reported as an error.
        if (c == opt_help)
            result = ParseResult::help;
        else if (c == opt_version && result != ParseResult::help)
            result = ParseResult::version;
    }
    // getopt_long() leaves words that are not options from optind on, and none are accepted.
    if (optind < argc) {
        error_text = std::string("unexpected argument: ") + argv[optind];
        return ParseResult::error;
    }
    return result;
}

void print_help(std::FILE *to)
{
    std::fputs("usage: zep-agent-sim [OPTION]...\n"
               "A simulated update agent: answers the client library's requests on an API\n"
               "socket, runs update checks on request, pushes progress records to a monitor\n"
               "socket and notifications into the clients' named pipes.\n\n",
               to);
    for (const auto &entry : kOptions) {
        std::string head = entry.short_name != '\0' ? std::string("  -") + entry.short_name + ", --"
                                                     : std::string("  --");
        head += entry.name;
        if (entry.arg != nullptr)
            head += std::string(" ") + entry.arg;
        // Pads to column 26: "  --api PATH" has 12 characters and gets 14 spaces. A head of 26 or
        // more would touch the help text, so the text then starts on the next line.
        std::fprintf(to, "%-26s", head.c_str());
        if (head.size() >= 26)
            std::fprintf(to, "\n%-26s", "");
        for (const char *p = entry.help; *p != '\0'; ++p) {
            std::fputc(*p, to);
            // Indents the continuation line to the same column as the first.
            if (*p == '\n')
                std::fprintf(to, "%-26s", "");
        }
        std::fputc('\n', to);
    }
    std::fputs("\nStatistics: zepcommstate, zepappstate, zepchecks, zepdownloads,\n"
               "zepsubscriptions, zepclients. Exit status: 0 after SIGTERM or SIGINT,\n"
               "2 for a bad option or a socket that cannot be made.\n",
               to);
}

}  // namespace sim
