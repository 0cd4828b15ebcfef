// Every zepctl command against zep-agent-sim, from one table: each row runs
// once plainly and once with --json, against a fresh agent prepared by the
// row's own commands; agent texts carry quotes, control characters and bytes
// that are no UTF-8.
#include "zepctl_fixture.h"

namespace {

using zctest::Json;
using zctest::kOdd;
using zctest::kOddHex;
using zctest::kOddJson;
using zctest::kOddPlain;
using zctest::Sim;

// Stands for "ask for a check and wait until it is over" among a row's steps.
const std::vector<std::string> kCheckDone = {"@check-done"};

// One row serves both the Plain and the Json test, and status applies to both. A setup step is
// either a zepctl command line without the program name or kCheckDone. The fields are filled by
// position in rows(), so their order here matters.
struct Row {
    const char *name;
    std::vector<std::string> sim;                 // agent options
    std::vector<std::vector<std::string>> setup;  // zepctl commands first, each must succeed
    std::vector<std::string> args;
    int status;
    std::string plain;  // exact standard output without --json
    Json json;          // the --json object; for a failure only error.code and error.name
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// The message is left out on purpose: the Json test compares code and name and asks only that the
// message is a string that is not empty.
Json failure(int code, const char *name) { return {{"error", {{"code", code}, {"name", name}}}}; }

// kOdd goes in as an argument or agent option, and its other forms are what is expected back:
// kOddPlain on plain output, kOddJson as the JSON value and kOddHex under the same key with _hex
// added. Rows with ordinary text expect no _hex key, and since whole objects are compared, an
// extra one would fail the row.
std::vector<Row> rows()
{
    // The agent option has the form name=value, so config-string asked for odd has to return kOdd
    // alone.
    const std::string odd_config = "odd=" + kOdd;
    // Numbers in the results follow from the setup: two finished checks make the latest version 2,
    // and a second queued upstream message gets id 2. The _hex values cover the whole text, not
    // just its odd part, so location_odd puts 2f646c2f for /dl/ before kOddHex and 2f31 for /1
    // after it. For lock the status is that of the command it ran, 7 for exit 7, while a command
    // that cannot be started gives 127 and an error object named spawn.
    return {
        {"state", {}, {}, {"state"}, 0, "14 Ready\n", {{"state", 14}, {"name", "Ready"}}},
        {"state_check_failed", {"--comm-state", "13"}, {}, {"state"}, 0, "13 Check failed\n",
         {{"state", 13}, {"name", "Check failed"}}},
        {"stats", {}, {{"subscribe", "a"}, {"subscribe", "b"}}, {"stats", "zepsubscriptions"}, 0, "2\n",
         {{"name", "zepsubscriptions"}, {"value", 2}}},
        {"stats_unknown", {}, {}, {"stats", "nosuch"}, 1, "", failure(3, "TRZEP_INTERNAL_ERROR")},
        {"config", {}, {}, {"config", "checkinterval"}, 0, "3600\n", {{"name", "checkinterval"}, {"value", 3600}}},
        {"config_not_a_number", {"--config", "word=abc"}, {}, {"config", "word"}, 1, "",
         failure(3, "TRZEP_INTERNAL_ERROR")},
        {"config_string", {"--config", odd_config}, {}, {"config-string", "odd"}, 0, kOddPlain + "\n",
         {{"name", "odd"}, {"store", 1}, {"value", kOddJson}, {"value_hex", kOddHex}}},
        {"config_string_second", {"--config", "plain=x y"}, {}, {"config-string", "--second", "plain"}, 0, "x y\n",
         {{"name", "plain"}, {"store", 2}, {"value", "x y"}}},
        {"config_string_missing", {}, {}, {"config-string", "nosuch"}, 1, "", failure(3, "TRZEP_INTERNAL_ERROR")},
        {"latest_version", {}, {{"subscribe", "a"}, kCheckDone, kCheckDone}, {"latest-version", "a"}, 0, "2\n",
         {{"name", "a"}, {"version", 2}}},
        {"latest_version_unknown", {}, {}, {"latest-version", "a"}, 1, "", failure(3, "TRZEP_INTERNAL_ERROR")},
        {"location", {}, {{"subscribe", "a"}, kCheckDone}, {"location", "a", "1"}, 0, "/dl/a/1\n",
         {{"name", "a"}, {"version", 1}, {"location", "/dl/a/1"}}},
        {"location_odd", {}, {{"subscribe", kOdd}, kCheckDone}, {"location", kOdd, "1"}, 0,
         "/dl/" + kOddPlain + "/1\n",
         {{"name", kOddJson},
          {"name_hex", kOddHex},
          {"version", 1},
          {"location", "/dl/" + kOddJson + "/1"},
          {"location_hex", "2f646c2f" + kOddHex + "2f31"}}},
        // Each stray byte comes back as the character of that number.
        {"location_wide", {}, {{"subscribe", kOdd}, kCheckDone}, {"location", "--wide", kOdd, "1"}, 0,
         "/dl/q\"uo\\te\\x01\\x1f\xC3\xBF\xC3\xBE end/1\n",
         {{"name", kOddJson},
          {"name_hex", kOddHex},
          {"version", 1},
          {"location", "/dl/q\"uo\\te\x01\x1f\xC3\xBF\xC3\xBE end/1"}}},
        {"location_unknown", {}, {}, {"location", "a", "1"}, 1, "", failure(3, "TRZEP_INTERNAL_ERROR")},
        {"available", {}, {{"subscribe", "a"}, {"subscribe", "b"}, kCheckDone}, {"available"}, 0, "a 1\nb 1\n",
         {{"available", "a 1\nb 1\n"}}},
        {"debug_level", {}, {}, {"debug-level", "7"}, 0, "7\n", {{"level", 7}}},
        {"debug_level_refused", {}, {}, {"debug-level", "100"}, 1, "", failure(3, "TRZEP_INTERNAL_ERROR")},
        {"subscribe", {}, {}, {"subscribe", kOdd}, 0, "subscribed " + kOddPlain + "\n",
         {{"channel", kOddJson}, {"channel_hex", kOddHex}}},
        {"subscribe_flags", {}, {}, {"subscribe", "a", "--flags", "3"}, 0, "subscribed a\n",
         {{"channel", "a"}, {"flags", 3}}},
        {"unsubscribe", {}, {{"subscribe", "a"}}, {"unsubscribe", "a"}, 0, "unsubscribed a\n", {{"channel", "a"}}},
        {"unsubscribe_unknown", {}, {}, {"unsubscribe", "a"}, 1, "", failure(1, "TRZEP_ERROR")},
        {"check", {}, {}, {"check"}, 0, "check requested\n", {{"check", "requested"}}},
        {"var_set", {}, {}, {"var", "set", "3", "v", kOdd, "--attribute", "9"}, 0, "set 3 v\n",
         {{"channel", 3}, {"name", "v"}, {"attribute", 9}}},
        {"var_get", {}, {{"var", "set", "3", "v", kOdd, "--attribute", "9"}}, {"var", "get", "3", "v"}, 0,
         kOddPlain + "\n",
         {{"channel", 3}, {"name", "v"}, {"attribute", 9}, {"value", kOddJson}, {"value_hex", kOddHex}}},
        {"var_get_unknown", {}, {}, {"var", "get", "3", "v"}, 1, "", failure(1, "TRZEP_ERROR")},
        {"install_status_set", {}, {}, {"install-status", "set", "a", "1", "4", "5", kOdd}, 0, "status set\n",
         {{"name", "a"}, {"version", 1}, {"status", 4}, {"status2", 5}}},
        {"install_status_get", {}, {{"install-status", "set", "a", "1", "4", "-5", kOdd}},
         {"install-status", "get", "a", "1"}, 0, "4 -5 " + kOddPlain + "\n",
         {{"name", "a"}, {"version", 1}, {"status", 4}, {"status2", -5}, {"text", kOddJson}, {"text_hex", kOddHex}}},
        {"install_status_get_unknown", {}, {}, {"install-status", "get", "a", "1"}, 1, "", failure(1, "TRZEP_ERROR")},
        {"lock", {}, {}, {"lock", "a", "1", "--", "sh", "-c", "exit 7"}, 7, "",
         {{"name", "a"}, {"version", 1}, {"lock_id", 1}, {"status", 7}}},
        {"lock_command_missing", {}, {}, {"lock", "a", "1", "--", "/nonexistent/command"}, 127, "",
         {{"error", {{"code", -1}, {"name", "spawn"}}}}},
        {"upstream_queue", {}, {{"upstream", "queue", "x", "1", "2", "d"}}, {"upstream", "queue", kOdd, "1", "2", kOdd},
         0, "2\n", {{"id", 2}, {"name", kOddJson}, {"name_hex", kOddHex}}},
        {"upstream_queue_wide", {}, {}, {"upstream", "queue", "--wide", "x", "1", "2", "d"}, 0, "1\n",
         {{"id", 1}, {"name", "x"}}},
        {"upstream_cancel", {}, {{"upstream", "queue", "x", "1", "2", "d"}}, {"upstream", "cancel", "1"}, 0,
         "cancelled 1\n", {{"id", 1}, {"cancelled", true}}},
        {"upstream_cancel_unknown", {}, {}, {"upstream", "cancel", "1"}, 1, "", failure(1, "TRZEP_ERROR")},
        {"messages_list", {"--message", kOdd, "--message", "two"}, {}, {"messages", "list"}, 0,
         "1 " + kOddPlain + "\n2 two\n",
         {{"messages", "1 " + kOddJson + "\n2 two\n"}, {"messages_hex", "3120" + kOddHex + "0a322074776f0a"}}},
        {"messages_list_empty", {}, {}, {"messages", "list"}, 0, "\n", {{"messages", ""}}},
        {"messages_get", {"--message", kOdd}, {}, {"messages", "get", "1"}, 0, kOddPlain + "\n",
         {{"id", "1"}, {"message", kOddJson}, {"message_hex", kOddHex}}},
        {"messages_ack", {"--message", "m"}, {}, {"messages", "ack", "1"}, 0, "acknowledged 1\n",
         {{"id", "1"}, {"acked", true}}},
        {"messages_ack_unknown", {}, {}, {"messages", "ack", "1"}, 1, "", failure(1, "TRZEP_ERROR")},
    };
}

class Commands : public testing::TestWithParam<Row> {
protected:
    // Brings the agent into the state the row needs, in the order of the steps, since a check only
    // yields versions for channels subscribed before it. It returns void because GoogleTest's
    // ASSERT macros require that; a failing step ends the preparation there.
    void prepare(const Sim &sim, const Row &row)
    {
        for (const auto &step : row.setup) {
            // The marker is compared as a whole vector and is never passed to zepctl. Two of them
            // in a row mean two complete checks.
            if (step == kCheckDone) {
                ASSERT_TRUE(sim.check_done());
                continue;
            }
            // Setup commands run without --json in both tests, so only the command under test
            // differs between them.
            const auto r = sim.run(step);
            ASSERT_EQ(r.status, 0) << step[0] << ": " << r.err;
        }
    }
};

TEST_P(Commands, Plain)
{
    const Row &row = GetParam();
    // An agent for this test alone: rows expect ids that start at 1, which would no longer hold if
    // tests shared one.
    Sim sim(row.sim);
    prepare(sim, row);
    const auto r = sim.run(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    // Compared exactly, final newline included. Failing rows expect an empty string, so errors
    // must not leak into standard output.
    EXPECT_EQ(r.out, row.plain);
    if (row.status == 0) {
        // Statuses 1 to 5 are taken as zepctl's own. The two lock rows give 7 and 127 and match
        // neither branch, so their standard error is not looked at.
        EXPECT_EQ(r.err, "");
    } else if (row.status <= 5) {  // a failure of zepctl's own: one line on standard error
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("zepctl: ", 0), 0u) << r.err;
    }
}

TEST_P(Commands, Json)
{
    const Row &row = GetParam();
    Sim sim(row.sim);
    prepare(sim, row);
    std::vector<std::string> args = row.args;
    // In front of the command, which matters most for lock: whatever follows its double dash
    // belongs to the command being run, so a switch added at the end would go to sh instead of
    // zepctl.
    args.insert(args.begin(), "--json");
    const auto r = sim.run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    const auto lines = zctest::json_lines(r.out);
    // One line even for values that contain newlines, such as the list of messages, because JSON
    // escapes them inside the string. Failures are reported on standard output in the same way.
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const Json &got = lines[0];
    // The expected object decides the branch, not the status: the lock row with status 7 expects
    // an ordinary result and is compared in full.
    if (row.json.contains("error")) {
        // Fatal, so that the lookups below are made only on an object that has the error key.
        ASSERT_TRUE(got.contains("error")) << got;
        EXPECT_EQ(got["error"]["code"], row.json["error"]["code"]) << got;
        EXPECT_EQ(got["error"]["name"], row.json["error"]["name"]) << got;
        // The type is tested first, and the && keeps the conversion to a string from running on
        // any other type.
        EXPECT_TRUE(got["error"]["message"].is_string() && !got["error"]["message"].get<std::string>().empty());
    } else {
        // Equality of the whole object, so a missing key, an additional key or a number sent as a
        // string fails the row.
        EXPECT_EQ(got, row.json);
    }
}

// Every row becomes two tests, such as Zepctl/Commands.Plain/state and Zepctl/Commands.Json/state.
// A new row therefore needs both its plain text and its JSON object, and a name not used by
// another row.
INSTANTIATE_TEST_SUITE_P(Zepctl, Commands, testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
