// The error category of the C++ interface, and the failures of connecting
// that are told before or without an agent.
#include <string>

#include "cxx_fixture.h"

namespace {

// Pins how the library's integer results become std::error_code, from code to name and from
// enumerator to code, then checks that connecting reports its failures through that mapping. The
// first two tests are tables that need no socket. The other two call connect with a fresh folder
// for both socket and pipe, where no agent listens.
static_assert(std::is_error_code_enum<trzep::errc>::value, "errc makes std::error_code");

struct Named {
    int value;
    const char *name;
};

TEST(CxxErrors, TheCategoryNamesEachResultCode)
{
    const Named names[] = {
        {TRZEP_OK, "TRZEP_OK"},
        {TRZEP_ERROR, "TRZEP_ERROR"},
        {TRZEP_NOT_INITIALIZED, "TRZEP_NOT_INITIALIZED"},
        {TRZEP_INTERNAL_ERROR, "TRZEP_INTERNAL_ERROR"},
        {TRZEP_NOT_AVAILABLE, "TRZEP_NOT_AVAILABLE"},
        {TRZEP_LOCK_ERROR, "TRZEP_LOCK_ERROR"},
        {TRZEP_INVALID_PARAMETER, "TRZEP_INVALID_PARAMETER"},
        {TRZEP_BUFFER_TOO_SMALL, "TRZEP_BUFFER_TOO_SMALL"},
        {8, "unknown error code"},
        {-1, "unknown error code"},
    };
    EXPECT_STREQ(trzep::category().name(), "trzep");
    for (const Named &n : names)
        EXPECT_EQ(trzep::category().message(n.value), n.name) << n.value;
}

TEST(CxxErrors, EachEnumeratorMakesTheCodeOfItsResult)
{
    const std::pair<trzep::errc, int> codes[] = {
        {trzep::errc::error, TRZEP_ERROR},
        {trzep::errc::not_initialized, TRZEP_NOT_INITIALIZED},
        {trzep::errc::internal_error, TRZEP_INTERNAL_ERROR},
        {trzep::errc::not_available, TRZEP_NOT_AVAILABLE},
        {trzep::errc::lock_error, TRZEP_LOCK_ERROR},
        {trzep::errc::invalid_parameter, TRZEP_INVALID_PARAMETER},
        {trzep::errc::buffer_too_small, TRZEP_BUFFER_TOO_SMALL},
    };
    for (const auto &[e, value] : codes) {
        const std::error_code ec = e;  // through is_error_code_enum
        EXPECT_EQ(ec.value(), value);
        // Compared by address because std::error_category equality is identity: a second instance
        // of the category would make codes of the same value unequal.
        EXPECT_EQ(&ec.category(), &trzep::category());
        EXPECT_EQ(make_error_code(e), ec);  // found by argument-dependent lookup
        // std::error_code converts to true for a nonzero value, so a row with a result of zero
        // would fail here.
        EXPECT_TRUE(ec);
        EXPECT_NE(ec, std::error_code(value, std::generic_category()));
    }
}

TEST(CxxErrors, OptionsTheLibraryWouldRefuseAreRefusedAtOnce)
{
    testutil::TempDir dir;
    cxxtest::QuietLog quiet;
    // Seven copies of options that would do as they stand. Each is then spoiled in one field, so a
    // refusal can be traced to that field.
    std::vector<trzep::Options> refused(7, cxxtest::options_for(dir.file("none"), dir.path()));
    refused[0].app_name = std::string(256, 'a');  // the library cannot name its pipe after it
    refused[1].app_name = std::string("a\0b", 3);
    refused[2].api_socket = std::string("/tmp/a\0b", 8);
    refused[3].app_description = std::string(1, '\0');
    refused[4].request_timeout = std::chrono::milliseconds(-1);
    // Five bytes, the last a NUL. Read as a C string this would be the folder /tmp, so the length
    // has to be looked at.
    refused[6].notify_dir = std::string("/tmp\0", 5);
    // 4294967296 ms is one more than 32 bits hold and would wrap to 0 if narrowed. The cast comes
    // first so that the addition does not wrap.
    refused[5].request_timeout = std::chrono::milliseconds(uint64_t(UINT32_MAX) + 1);
    for (const auto &o : refused) {
        std::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        trzep::Client client = trzep::Client::connect(o, ec);
        EXPECT_EQ(ec, trzep::errc::invalid_parameter);
        EXPECT_FALSE(client.connected());
        // No attempt was made: attempts are a second apart.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_THROW(trzep::connect(o), std::system_error);
    }
}

TEST(CxxErrors, NoAgentIsNotAvailable)
{
    testutil::TempDir dir;
    cxxtest::QuietLog quiet;
    try {
        trzep::connect(cxxtest::options_for(dir.file("none"), dir.path()));
        ADD_FAILURE() << "connected to nothing";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), trzep::errc::not_available);
        EXPECT_NE(std::string(e.what()).find("TRZEP_NOT_AVAILABLE"), std::string::npos) << e.what();
    }
}

}  // namespace
