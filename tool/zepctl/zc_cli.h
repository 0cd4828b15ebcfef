// The command line of zepctl, made from the command table with CLI11.
#ifndef ZEPCTL_ZC_CLI_H
#define ZEPCTL_ZC_CLI_H

#include <string>

#include "zc_session.h"
#include "zc_table.h"

namespace zepctl {

struct Parsed {
    enum class What { run, done, usage } what = What::run;
    int status = 0;             // with `done`: help or version printed
    const CommandRow *command = nullptr;
    Invocation invocation;
    Globals globals;
    std::string hint;           // with `usage`: one line
    bool print_completion = false;
};

Parsed parse_command_line(int argc, char **argv);

// The bash completion script, from the same table.
std::string bash_completion();

}  // namespace zepctl

#endif
