// Binding of the management-agent library, against our stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_hold.h"
#include "trhub_test_util.h"

namespace {

using trhub_test::library_loaded;
using trhub_test::log_text;
using trhub_test::lookup_log;
using trhub_test::run_scenario;

// Binds once and reports: the result, whether the table holds every entry
// (each the library's own symbol), and whether the library stays loaded.
int scenario_bind()
{
    const int bound = zep_trhub_bind();
    std::printf("bind %d\n", bound);
    zep_trhub_api *api = zep_trhub_get();
    std::printf("table %s\n", api != nullptr ? "set" : "none");
    if (api != nullptr) {
        // Reads the function pointers as one array that starts at TRHUBGetApiVersion, so the i-th
        // looked-up entry is word i + 1. This holds only while the fields lie in the order of the
        // entry table.
        auto *words = reinterpret_cast<void *const *>(&api->TRHUBGetApiVersion);
        // The version function is counted first, so the 42 that the tests expect is this one plus
        // 41 looked-up entries. A null word is not counted below, since it would also equal the
        // null that dlsym gives for an absent symbol.
        int right = words[0] == dlsym(api->library, "TRHUBGetApiVersion") ? 1 : 0;
        for (size_t i = 0; i < ZEP_TRHUB_ENTRY_COUNT; ++i)
            if (words[i + 1] != nullptr && words[i + 1] == dlsym(api->library, zep_trhub_entries[i].name))
                ++right;
        std::printf("entries %d registered %d\n", right, api->registered);
    }
    std::printf("loaded %d\n", library_loaded() ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// A full cycle: bind, bind again (at once, silently), unbind twice.
int scenario_cycle()
{
    std::printf("bind %d\n", zep_trhub_bind());
    zep_trhub_api *first = zep_trhub_get();
    std::fflush(stdout);
    // The mark splits the log on standard error, so the test can tell which step wrote which
    // lines.
    std::fprintf(stderr, "--\n");
    std::printf("again %d same %d\n", zep_trhub_bind(), zep_trhub_get() == first ? 1 : 0);
    std::fflush(stdout);
    std::fprintf(stderr, "--\n");
    zep_trhub_unbind();
    std::printf("after unbind: table %s loaded %d\n", zep_trhub_get() ? "set" : "none",
                library_loaded() ? 1 : 0);
    // Nothing is bound any more, yet this call is still expected to log its closing line.
    zep_trhub_unbind();
    std::printf("rebind %d\n", zep_trhub_bind());
    zep_trhub_unbind();
    return 0;
}

// A hold taken across an unbinding keeps the library loaded until it ends.
int scenario_hold()
{
    // The nonzero status fails the test's first assertion, so the later lines are not judged
    // without a binding.
    if (zep_trhub_bind() != 1)
        return 1;
    {
        // Must be taken before the unbinding: the table is gone from zep_trhub_get afterwards, but
        // this hold still reaches the library's functions.
        zep_trhub_hold hold;
        zep_trhub_unbind();
        std::printf("held: table %s loaded %d callable %d\n", zep_trhub_get() ? "set" : "none",
                    library_loaded() ? 1 : 0,
                    hold && hold->TRHUBGetApiVersion() == 256 ? 1 : 0);
        zep_trhub_hold late;
        std::printf("late hold empty %d\n", late ? 0 : 1);
    }
    // Both holds ended with the block, so the library is expected to be unloaded by now.
    std::printf("released: loaded %d\n", library_loaded() ? 1 : 0);
    return 0;
}

// Being an initializer at namespace scope, this runs before main gets to the tests. The names must
// match those the tests pass to run_scenario.
const int scenario_dispatch = trhub_test::run_scenario_if_asked({
    {"bind", scenario_bind},
    {"cycle", scenario_cycle},
    {"hold", scenario_hold},
});

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a missing trace shows up as a failed
    // comparison.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TrhubBindTable, EntryNamesAndFieldsFollowTheLookupOrder)
{
    const auto &names = trhub_test::entry_names();
    // An assertion and not an expectation, because the loop indexes both lists with the same
    // count.
    ASSERT_EQ(ZEP_TRHUB_ENTRY_COUNT, names.size());
    // Storing the i-th entry writes the i-th pointer after TRHUBGetApiVersion.
    for (size_t i = 0; i < ZEP_TRHUB_ENTRY_COUNT; ++i) {
        EXPECT_EQ(names[i], zep_trhub_entries[i].name) << i;
        EXPECT_EQ(zep_trhub_entries[i].logged,
                  names[i] != "TRHUBGetMessagePump" && names[i] != "TRHUBProcessMessagePump")
            << names[i];
        zep_trhub_api api;
        // Zeroed so that each field the store did not touch reads as null.
        std::memset(&api, 0, sizeof api);
        // A distinct value that is not null for each entry, 0x1002 for entry 2; it is only
        // compared, never called.
        void *marker = reinterpret_cast<void *>(uintptr_t(0x1000 + i));
        zep_trhub_entries[i].store(api, marker);
        auto *words = reinterpret_cast<void *const *>(&api.TRHUBGetApiVersion);
        // Runs one past the entry count because word 0 is TRHUBGetApiVersion, which no entry may
        // write. For entry 2 only word 3 may hold the marker.
        for (size_t j = 0; j <= ZEP_TRHUB_ENTRY_COUNT; ++j)
            EXPECT_EQ(words[j], j == i + 1 ? marker : nullptr) << names[i] << " field " << j;
    }
    EXPECT_EQ(offsetof(zep_trhub_api, library), 0u);
    EXPECT_LT(offsetof(zep_trhub_api, registered), offsetof(zep_trhub_api, TRHUBGetApiVersion));
}

TEST(TrhubBind, BindsEveryEntryOfTheStandIn)
{
    testutil::TempDir dir;
    const std::string trace = dir.file("trace");
    auto r = run_scenario("bind", trhub_test::standin_dir(), {"TRHUB_STANDIN_TRACE=" + trace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bind 1\ntable set\nentries 42 registered 0\nloaded 1\n");
    EXPECT_EQ(log_text(r.err), lookup_log());
    // The library is started with api version 256 and flags 0, then its policy part.
    EXPECT_EQ(slurp(trace), "TRHUBGetApiVersion\nTRHUBInitialize 256\nQrvInitialize\n");
}

TEST(TrhubBind, BindsOnceUnbindsAlwaysLogging)
{
    auto r = run_scenario("cycle", trhub_test::standin_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bind 1\nagain 1 same 1\nafter unbind: table none loaded 0\nrebind 1\n");
    // Nothing stands between the two marks, since binding again is silent. After them come two
    // closings, one for each unbinding, then the full lookups of the new binding and its own
    // closing.
    EXPECT_EQ(log_text(r.err), lookup_log() + "--\n--\n" + "MMM Closing TRHUB thread\n"
                                   "MMM Closing TRHUB thread\n" + lookup_log() +
                                   "MMM Closing TRHUB thread\n");
}

TEST(TrhubBind, AHeldCallKeepsTheLibraryLoadedAcrossAnUnbinding)
{
    auto r = run_scenario("hold", trhub_test::standin_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "held: table none loaded 1 callable 1\nlate hold empty 1\nreleased: loaded 0\n");
}

struct bind_failure {
    const char *what;
    bool missing_build;  // the stand-in built without QrvGetPolicy
    std::vector<std::string> env;
    std::string log;
};

TEST(TrhubBind, EachFailureLogsItsLineAndLeavesNothingBound)
{
    testutil::TempDir empty;
    const std::string lookups = lookup_log();
    // The logs show how far each binding got. A wrong version stops it after the first lookup,
    // while a missing entry is reported only after all the lookups have been logged. An
    // initialization status of 0 counts as a failure too.
    const std::vector<bind_failure> cases = {
        {"library absent", false, {}, "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"},
        {"wrong version", false, {"TRHUB_STANDIN_API_VERSION=257"},
         "MMM Looking for symbol TRHUBGetApiVersion\nMMM TRHUBAPI is of incompatible version\n"},
        {"version 0", false, {"TRHUB_STANDIN_API_VERSION=0"},
         "MMM Looking for symbol TRHUBGetApiVersion\nMMM TRHUBAPI is of incompatible version\n"},
        {"missing entry", true, {}, lookups + "MMM Symbol resolution failure, disabling TRHUB support\n"},
        {"initialization refused", false, {"TRHUB_STANDIN_INIT_STATUS=0x84000001"},
         lookups + "MMM TRHUBAPI initialization failed\n"},
        {"initialization gives 0", false, {"TRHUB_STANDIN_INIT_STATUS=0"},
         lookups + "MMM TRHUBAPI initialization failed\n"},
        {"policy part refused", false, {"TRHUB_STANDIN_QRV_STATUS=-1"},
         lookups + "MMM QRV initialization failed (QrvInitialize)\n"},
    };
    for (const auto &c : cases) {
        std::string dir = c.missing_build ? trhub_test::standin_missing_dir() : trhub_test::standin_dir();
        // The text in what is more than a label: this one selects the empty folder, so renaming
        // the case would change what it tests.
        if (std::string(c.what) == "library absent")
            dir = empty.path();
        auto r = run_scenario("bind", dir, c.env);
        // The scenario returns 0 even when the binding fails; the failure is seen in its output,
        // which then has no line of entries.
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "bind 0\ntable none\nloaded 0\n") << c.what;
        EXPECT_EQ(log_text(r.err), c.log) << c.what;
    }
}

TEST(TrhubBind, OnlyTheLowSixteenBitsOfTheVersionCount)
{
    // 0x10100 keeps 0x0100 in its low sixteen bits, which is the accepted 256, so the higher bit
    // must not matter.
    auto r = run_scenario("bind", trhub_test::standin_dir(), {"TRHUB_STANDIN_API_VERSION=0x10100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bind 1\ntable set\nentries 42 registered 0\nloaded 1\n");
}

}  // namespace
