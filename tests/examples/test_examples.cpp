// The programs of examples/ against zep-agent-sim: each one in C and in C++,
// run with the same arguments, must print the same lines and end with the
// same exit status.
#include <string>
#include <vector>

#include "tests/cxx/cxx_fixture.h"

namespace {

// One row gives both programs their command line and the exact standard output and exit status
// they must produce. Nothing here is per language, so a difference between the C and C++ programs
// fails at least one of the two runs.
struct ExampleRun {
    std::string label;
    std::string example;                // examples/<example>.c and .cpp
    std::vector<std::string> sim_args;  // beside --api, --pipe-dir and --step-ms 5
    std::vector<std::string> args;      // "{api}" and "{pipes}" stand for the simulator's
    std::string out;
    int status;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the label
// instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const ExampleRun &r) { return os << r.label; }

// With two download steps the percentage goes 50, then 100. The failing check prints progress and
// still exits 1, while the other rows with status 1 expect no standard output at all.
const std::vector<ExampleRun> kRuns = {
    {"comm_state", "comm_state", {}, {"-s", "{api}"}, "communication state: 14\n", 0},
    {"comm_state_connecting", "comm_state", {"--comm-state", "5"}, {"-s", "{api}"},
     "communication state: 5\n", 0},
    {"comm_state_no_agent", "comm_state", {}, {"-s", "{pipes}/none"}, "", 1},
    {"follow_check", "follow_check", {"--download-steps", "2"},
     {"-s", "{api}", "-p", "{pipes}", "alpha"},
     "progress 5 0 0\n"
     "progress 6 50 1\n"
     "progress 6 100 1\n"
     "progress 7 4 0 alpha\n"
     "progress 12 100 0\n"
     "check ended with state 12\n",
     0},
    {"follow_check_nothing_subscribed", "follow_check", {}, {"-s", "{api}", "-p", "{pipes}"},
     "progress 5 0 0\n"
     "progress 11 0 0\n"
     "check ended with state 11\n",
     0},
    {"follow_check_failed", "follow_check", {"--fail-check"},
     {"-s", "{api}", "-p", "{pipes}", "alpha"},
     "progress 5 0 0\n"
     "progress 13 0 0\n"
     "check ended with state 13\n",
     1},
    {"lock_update", "lock_update", {"--download-dir", "/dl"}, {"-s", "{api}", "alpha"},
     "locked alpha version 0\n"
     "location /dl/alpha/0\n"
     "unlocked\n",
     0},
    {"lock_update_usage", "lock_update", {}, {"-s", "{api}"}, "", 1},
    {"lock_update_no_agent", "lock_update", {}, {"-s", "{pipes}/none", "alpha"}, "", 1},
};

class Examples : public ::testing::TestWithParam<ExampleRun> {};

TEST_P(Examples, BothLanguagesPrintTheSame)
{
    const ExampleRun &r = GetParam();
    // One simulator serves both programs in turn, so the expected lines must also hold for a
    // second run that meets whatever the first one left behind.
    cxxtest::Sim sim(r.sim_args);
    const trzep::Options where = sim.options();
    std::vector<std::string> args;
    for (const auto &a : r.args) {
        std::string arg = a;
        // A placeholder is replaced at the start of an argument, and the rest is kept:
        // "{pipes}/none" becomes the pipe folder followed by "/none", a path with no agent behind
        // it.
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"{api}", where.api_socket},
              std::pair<std::string, std::string>{"{pipes}", where.notify_dir}})
            if (arg.compare(0, key.size(), key) == 0)
                arg = value + arg.substr(key.size());
        args.push_back(arg);
    }
    // The empty suffix picks the C program, "_cxx" the C++ one.
    for (const std::string suffix : {"", "_cxx"}) {
        SCOPED_TRACE("example_" + r.example + suffix);
        std::vector<std::string> argv = {testutil::bin("../examples/example_" + r.example + suffix)};
        argv.insert(argv.end(), args.begin(), args.end());
        const testutil::RunResult got = testutil::run(argv, {}, std::chrono::seconds(30));
        EXPECT_EQ(got.out, r.out) << got.err;
        EXPECT_EQ(got.status, r.status) << got.err;
        // Standard error is required just for failures that print nothing; follow_check_failed
        // reports its failure on standard output.
        if (r.status != 0 && r.out.empty()) {
            EXPECT_NE(got.err, "");  // a failure says why
        }
    }
}

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Each, Examples, ::testing::ValuesIn(kRuns),
                         [](const auto &info) { return info.param.label; });

}  // namespace
