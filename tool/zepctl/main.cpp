// zepctl: every operation of the update agent from a shell, plainly or as
// JSON for scripts.
#include <cstdio>
#include <exception>

#include "zc_cli.h"
#include "zc_output.h"
#include "zc_session.h"

int main(int argc, char **argv)
{
    using namespace zepctl;
    Parsed parsed = parse_command_line(argc, argv);
    // Must come before the `done` test: a completion request is marked `done` as well, and would
    // otherwise return without printing the script.
    if (parsed.print_completion) {
        std::fputs(bash_completion().c_str(), stdout);
        return exit_ok;
    }
    if (parsed.what == Parsed::What::done)
        return parsed.status;

    Output out(parsed.globals.json);
    if (parsed.what == Parsed::What::usage) {
        out.error(-1, "usage", parsed.hint);
        return exit_usage;
    }
    // Declared outside the try block so that the handler below can still pass it to
    // report_failure. From here on parsed.command is set, because both other outcomes have
    // returned.
    Context ctx(parsed.globals, out);
    try {
        return parsed.command->run(ctx, parsed.invocation);
    } catch (const UsageError &e) {
        out.error(-1, "usage", std::string(e.what()) + " (see 'zepctl " +
                                   std::string(parsed.command->path) + " --help')");
        return exit_usage;
    } catch (const std::system_error &e) {
        return report_failure(ctx, e);
    }
}
