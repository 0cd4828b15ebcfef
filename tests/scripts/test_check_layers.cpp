// scripts/check-layers on small trees of its own making: each case is one
// file with one #include, which the check must accept or reject by the
// layer rule, naming the file and line of a rejected include.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The script is taken from the source tree the test was built from, and it gets the tree to
// examine as its argument.
const std::string kCheck = std::string(TRZEP_SOURCE_DIR) + "/scripts/check-layers";

// The file is a path relative to the root of the small tree; the header is the text between the
// quotes of its include.
struct IncludeCase {
    const char *name;
    const char *file;
    const char *header;
    bool accepted;
};

// The meeting point is an exact pair: client/zep_connection.cpp may include trhub/zep_trhub_msg.h,
// but another client file may not include that header, nor may this file include
// trhub/zep_trhub_pump.h.
const IncludeCase kCases[] = {
    {"own_folder", "client/zep_a.cpp", "client/zep_context.h", true},
    {"public_header", "support/trl_a.cpp", "trzep/trl_alloc.h", true},
    {"beside_the_file", "wire/trl_a.cpp", "trl_b.h", true},
    {"one_layer_down", "wire/trl_a.cpp", "support/trl_b.h", true},
    {"several_layers_down", "trhub/zep_a.cpp", "support/trl_b.h", true},
    {"builders_on_protocol", "builders/zep_a.cpp", "protocol/zep_frame.h", true},
    {"meeting_point", "client/zep_connection.cpp", "trhub/zep_trhub_msg.h", true},
    {"support_up_to_client", "support/trl_a.cpp", "client/zep_context.h", false},
    {"wire_up_to_protocol", "wire/trl_a.h", "protocol/zep_frame.h", false},
    {"protocol_up_to_client", "protocol/zep_a.cpp", "client/zep_log.h", false},
    {"client_up_to_trhub", "client/zep_a.cpp", "trhub/zep_trhub_msg.h", false},
    {"meeting_point_other_header", "client/zep_connection.cpp", "trhub/zep_trhub_pump.h", false},
    {"builders_sideways_to_client", "builders/zep_a.cpp", "client/zep_context.h", false},
    {"tool_on_internals", "tool/zp_a.cpp", "client/zep_context.h", false},
    {"simulator_on_internals", "sim/agent/a.cpp", "protocol/zep_packets.h", false},
    {"path_out_of_the_tree", "wire/trl_a.cpp", "../client/zep_context.h", false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IncludeCase.
void PrintTo(const IncludeCase &c, std::ostream *os)
{
    *os << c.file << " including " << c.header;
}

class CheckLayers : public ::testing::TestWithParam<IncludeCase> {};

TEST_P(CheckLayers, AcceptsOrRejectsTheInclude)
{
    const IncludeCase &c = GetParam();
    // The tree holds nothing but the one file. The included header does not exist, so the script
    // has to judge by the paths alone.
    testutil::TempDir tree;
    const std::filesystem::path file = std::filesystem::path(tree.path()) / c.file;
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file);
        out << "// a file of the tree\n\n#include <cstdint>\n#include \"" << c.header << "\"\n";
    }
    const testutil::RunResult result = testutil::run({"/bin/bash", kCheck, tree.path()});
    if (c.accepted) {
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    } else {
        // The exact status 1 tells a rejected include from a script that could not run, for which
        // bash returns 127.
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(std::string(c.file) + ":4: includes \"" + c.header + "\""),
                  std::string::npos)
            << result.out;
    }
}

// The case name becomes part of the test name, so it must be unique and hold no character but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Includes, CheckLayers, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same script is run on the real sources, so an include that breaks the layer rule fails the
// test suite.
TEST(CheckLayersTree, ThisTreeKeepsTheRule)
{
    const testutil::RunResult result = testutil::run({"/bin/bash", kCheck, TRZEP_SOURCE_DIR});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

}  // namespace
