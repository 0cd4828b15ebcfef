// zepctl's command line: usage errors give status 2 and a one-line hint
// (and with --json an error object), --help and --version answer without an
// agent, an agent that cannot be reached gives 3, and the bash completion
// offers the commands and their options.
#include <algorithm>
#include <iterator>
#include <sstream>

#include "zepctl_fixture.h"

namespace {

using zctest::Json;
using zctest::Sim;

// The args leave out the program name. The name field ends up as the suffix of the GoogleTest test
// name, so it has to be unique within the table and made of letters, digits and underscores.
struct UsageRow {
    const char *name;
    std::vector<std::string> args;
    std::string hint;  // part of the one line on standard error
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a parameter. Without
// it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const UsageRow &row, std::ostream *os) { *os << row.name; }

class Usage : public testing::TestWithParam<UsageRow> {};

TEST_P(Usage, StatusTwoWithAOneLineHint)
{
    Sim sim;  // there to answer, so only the command line can fail
    const UsageRow &row = GetParam();
    for (const bool json : {false, true}) {
        std::vector<std::string> args = row.args;
        // The switch goes in front of the command word, so {"state", "extra"} runs as --json state
        // extra and the row's own mistake stays the only one.
        if (json)
            args.insert(args.begin(), "--json");
        const auto r = sim.run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        // Exactly one newline means that the message is there, is terminated and has no second
        // line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(row.hint), std::string::npos) << r.err;
        // The closing quote is part of the match: the line has to end its pointer to --help as a
        // quoted command.
        EXPECT_NE(r.err.find("--help'"), std::string::npos) << r.err;
        if (!json) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const auto lines = zctest::json_lines(r.out);
        // Fatal, because lines[0] is read next and would not exist if nothing was printed.
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["error"]["name"], "usage");
        EXPECT_EQ(lines[0]["error"]["code"], -1);
    }
    // Read once after the loop, so the log covers the plain run as well as the --json run.
    EXPECT_EQ(sim.log().find("request 92"), std::string::npos) << "no request may be sent";
}

// Each hint is only a fragment, which leaves the rest of the wording free. Two rows sit on an
// edge: 2147483648 is 2^31, one more than a signed 32-bit integer holds, and -1 has to be reported
// as a bad number although it begins with a dash like an option.
INSTANTIATE_TEST_SUITE_P(
    Zepctl, Usage,
    testing::ValuesIn(std::vector<UsageRow>{
        {"no_command", {}, "subcommand is required"},
        {"unknown_command", {"frob"}, "unknown command 'frob'"},
        {"unknown_in_group", {"var", "frob"}, "unknown command 'var frob'"},
        {"group_alone", {"messages"}, "subcommand is required"},
        {"missing_argument", {"stats"}, "NAME is required"},
        {"extra_argument", {"state", "extra"}, "extra"},
        {"not_a_number", {"var", "get", "x", "v"}, "'x' is not an unsigned 32-bit integer"},
        {"negative_level", {"debug-level", "-1"}, "'-1' is not an unsigned 32-bit integer"},
        {"version_too_big", {"location", "a", "2147483648"}, "not a 32-bit integer"},
        {"bad_timeout", {"--timeout", "5s", "state"}, "--timeout"},
        {"bad_transport", {"--transport", "pigeon", "state"}, "--transport"},
        {"unknown_option", {"state", "--frob"}, "--frob"},
        {"channels_without_wait", {"check", "a"}, "only taken with --wait"},
        {"nothing_to_watch", {"watch"}, "watch needs"},
        {"lock_without_command", {"lock", "a", "1"}, "needs a command"},
    }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZepctlCli, HelpOnTheToolAndOnEveryCommand)
{
    const std::vector<std::vector<std::string>> commands = {
        {}, {"state"}, {"stats"}, {"config"}, {"config-string"}, {"latest-version"}, {"location"},
        {"available"}, {"debug-level"}, {"subscribe"}, {"unsubscribe"}, {"check"}, {"var"}, {"var", "get"},
        {"var", "set"}, {"install-status"}, {"install-status", "get"}, {"install-status", "set"}, {"lock"},
        {"upstream"}, {"upstream", "queue"}, {"upstream", "cancel"}, {"messages"}, {"messages", "list"},
        {"messages", "get"}, {"messages", "ack"}, {"watch"}};
    for (auto args : commands) {
        // Built before the program path and --help are added to args, so {"var", "get"} gives
        // "Usage: zepctl var get". The loop takes args by value because it changes them.
        std::string usage = "Usage: zepctl";
        for (const auto &word : args)
            usage += " " + word;
        args.insert(args.begin(), testutil::bin("zepctl"));
        args.push_back("--help");
        const auto r = testutil::run(args);
        EXPECT_EQ(r.status, 0) << usage;
        // The trailing space ends the last word. Without it the expected text for config would
        // also be found in the help of config-string.
        EXPECT_NE(r.out.find(usage + " "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("2 usage error"), std::string::npos) << "exit statuses listed: " << usage;
    }
    const auto top = testutil::run({testutil::bin("zepctl"), "--help"});
    for (const char *option : {"--api-socket", "--timeout", "--json", "--verbose", "--transport", "--notify-dir"})
        EXPECT_NE(top.out.find(option), std::string::npos) << option;
}

TEST(ZepctlCli, ManPageNamesEveryCommandAndExitStatus)
{
    const std::string page = testutil::read_file(std::string(TRZEP_SOURCE_DIR) + "/docs/man/zepctl.1");
    ASSERT_FALSE(page.empty());
    for (std::string command : {"state", "stats", "config", "config-string", "latest-version", "location",
                                "available", "debug-level", "subscribe", "unsubscribe", "check --wait",
                                "var get", "var set", "install-status get", "install-status set", "lock",
                                "upstream queue", "upstream cancel", "messages list", "messages get",
                                "messages ack", "watch"}) {
        // The page is searched as roff source, where a hyphen is written as a backslash and a
        // hyphen. In config-string the hyphen at 6 moves to 7 and the search goes on at 8; a
        // smaller step would find the same hyphen again and never end. In "check --wait" the
        // second hyphen is then at 8 and is escaped in its turn.
        for (size_t at = 0; (at = command.find('-', at)) != std::string::npos; at += 2)
            command.replace(at, 1, "\\-");
        EXPECT_NE(page.find(command), std::string::npos) << command;
    }
    // The statuses are looked for from this heading on, so a bold digit earlier in the page does
    // not count. The check for npos comes first because a search starting there could find
    // nothing.
    const size_t statuses = page.find(".SH EXIT STATUS");
    ASSERT_NE(statuses, std::string::npos);
    // The newlines on both sides make each status a whole .B line of its own.
    for (const char *status : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n", "\n.B 3\n", "\n.B 4\n", "\n.B 5\n"})
        EXPECT_NE(page.find(status, statuses), std::string::npos) << status;
}

TEST(ZepctlCli, Version)
{
    const auto r = testutil::run({testutil::bin("zepctl"), "--version"});
    EXPECT_EQ(r.status, 0);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(r.out.rfind("zepctl ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST(ZepctlCli, AgentUnreachableIsThree)
{
    testutil::TempDir dir;
    for (const bool json : {false, true}) {
        // The path lies in this test's own temporary directory and nothing here creates it, so no
        // agent can be listening there.
        std::vector<std::string> argv{testutil::bin("zepctl"), "-C", dir.file("none"), "state"};
        if (json)
            argv.insert(argv.begin() + 1, "--json");
        // This argv holds the program path at index 0, so --json goes in at index 1 and still
        // precedes the command.
        const auto r = testutil::run(argv);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
        if (!json) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const auto lines = zctest::json_lines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        // The error code and the exit status are separate numberings: here 4 in the object goes
        // with status 3 of the process.
        EXPECT_EQ(lines[0]["error"]["code"], 4);
        EXPECT_EQ(lines[0]["error"]["name"], "TRZEP_NOT_AVAILABLE");
    }
}

// What bash offers after the words typed so far (the last one being
// completed), with the generated completion file loaded.
std::vector<std::string> complete(const std::vector<std::string> &words)
{
    // ZEPCTL_COMPLETION_FILE is joined to its neighbours at compile time and so has to be a string
    // literal. Each word is put in single quotes, which keeps an empty last word as an element;
    // the words themselves must not contain a single quote.
    std::string script = "source '" ZEPCTL_COMPLETION_FILE "'; COMP_WORDS=(zepctl";
    for (const auto &w : words)
        script += " '" + w + "'";
    // COMP_WORDS starts with zepctl at index 0, so the index of the last word equals words.size():
    // {"var", ""} gives COMP_CWORD=2. With no offers printf still prints one empty line, which is
    // why empty lines are dropped below.
    script += "); COMP_CWORD=" + std::to_string(words.size()) + "; _zepctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // --norc keeps the user's own bash setup from changing the result.
    const auto r = testutil::run({"/bin/bash", "--norc", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            out.push_back(line);
    // Sorted so that callers can compare with a fixed list whatever order the completion uses; the
    // expected lists have to be in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

using Words = std::vector<std::string>;

TEST(ZepctlCli, BashCompletionFromTheCommandTable)
{
    const Words commands = {"available", "check", "config", "config-string", "debug-level", "install-status",
                            "latest-version", "location", "lock", "messages", "state", "stats", "subscribe",
                            "unsubscribe", "upstream", "var", "watch"};
    Words top = complete({""});
    Words only_commands;
    // At the top level options and commands are offered together. Looking at w[0] is valid because
    // complete() returns no empty words.
    std::copy_if(top.begin(), top.end(), std::back_inserter(only_commands),
                 [](const std::string &w) { return w[0] != '-'; });
    // An exact comparison, so a command added to the tool has to be added to the list above too.
    // The options are only checked for being present.
    EXPECT_EQ(only_commands, commands);
    for (const char *option : {"--json", "--timeout", "--api-socket", "-C", "--transport", "--help", "--version"})
        EXPECT_NE(std::find(top.begin(), top.end(), option), top.end()) << option;

    EXPECT_EQ(complete({"con"}), (Words{"config", "config-string"}));
    EXPECT_EQ(complete({"var", ""}), (Words{"get", "set"}));
    // The option in front must be skipped when the command is looked up, otherwise messages would
    // not be recognised as the group.
    EXPECT_EQ(complete({"--json", "messages", ""}), (Words{"ack", "get", "list"}));
    EXPECT_EQ(complete({"check", "--"}), (Words{"--help", "--wait"}));
    EXPECT_EQ(complete({"watch", "--"}), (Words{"--help", "--progress", "--updates", "--variable"}));
    // An option that takes a value uses up the next word: a fixed set of values is offered, and
    // for a free value such as the one of --timeout nothing is, not even the commands.
    EXPECT_EQ(complete({"--transport", ""}), (Words{"auto", "management-agent", "socket"}));
    EXPECT_EQ(complete({"--timeout", ""}), Words{});
    EXPECT_EQ(complete({"-v", "sta"}), (Words{"state", "stats"}));  // -v takes no word of its own
    EXPECT_EQ(complete({"watch", "--updates", ""}), Words{});
    // Behind the double dash stands the command that lock is to run, so names of programs are
    // offered. Which ones exist depends on the machine, hence the search for bash alone instead of
    // a full comparison.
    const Words after_dashdash = complete({"lock", "a", "1", "--", "bas"});
    EXPECT_NE(std::find(after_dashdash.begin(), after_dashdash.end(), "bash"), after_dashdash.end());
}

}  // namespace
