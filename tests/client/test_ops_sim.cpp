// The operations against the real zep-agent-sim: each conversation goes
// through the real library and the simulator's own codec, so the two sides
// must agree on every request and answer, and the agent's state must come
// back as it was set.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "client/zep_context.h"
#include "client/zep_log.h"
#include "test_util.h"
#include "trzep/trzep.h"

namespace {

// Every test gets its own simulator process and one logged-on handle, so counts and stored state
// start afresh each time.
class OpsSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string api = dir.file("api");
        // The tests read these seeds back: the two configuration values, the pending message, and
        // /dl as the root of update locations.
        sim = std::make_unique<testutil::Subprocess>(std::vector<std::string>{
            testutil::bin("zep-agent-sim"), "--api", api, "--pipe-dir", fifo.path(),
            "--download-dir", "/dl", "--config", "retries=5", "--config", "proxy=none",
            "--message", "first note", "--step-ms", "5"});
        // The process needs time to start listening, so the connection is retried; on failure its
        // error output is shown.
        const int probe = testutil::unix_connect_retry(api);
        ASSERT_GE(probe, 0) << sim->err();
        // The simulator counts its clients: the probe's session must be gone
        // before the handle's opens. It closes its end once it sees ours go.
        shutdown(probe, SHUT_WR);
        // Reading to end of file blocks until the simulator has closed its side, and the empty
        // result also shows that it sent nothing unasked.
        EXPECT_EQ(testutil::read_all(probe), "");
        close(probe);
        TRZEP_SetConfigOption("api_socket", api.c_str(), api.size());
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        ASSERT_EQ(TRZEP_Initialize("opssim", "1.0", "ops against the simulator", "1.01", &handle),
                  TRZEP_OK);
    }
    void TearDown() override
    {
        TRZEP_Logoff(handle);
        hlog = nullptr;
        // The simulator must turn SIGTERM into a normal exit with status 0; being killed by the
        // signal would fail the check. The handle logs off first, while its agent is still
        // running.
        sim->signal(SIGTERM);
        EXPECT_EQ(sim->wait(), 0) << sim->err();
        std::free(config_api_socket);
        std::free(config_zep_socket);
        config_api_socket = nullptr;
        config_zep_socket = nullptr;
        use_trhub_transport = -1;
    }

    testutil::TempDir dir;
    testutil::FifoDir fifo;
    // A pointer, because the process can start only once SetUp has built its arguments. Declared
    // after the directories, it is destroyed before they are.
    std::unique_ptr<testutil::Subprocess> sim;
    TRZEP_HANDLE handle = nullptr;
};

TEST_F(OpsSim, SubscriptionsLocksAndLocations)
{
    EXPECT_EQ(TRZEP_SubscribeForUpdate(handle, "alpha", 0), TRZEP_OK);
    EXPECT_EQ(TRZEP_SubscribeForUpdateWithFlags(handle, "beta", 1, 2), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepsubscriptions"), 2);
    EXPECT_EQ(TRZEP_UnSubscribeUpdate(handle, "beta"), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepsubscriptions"), 1);
    EXPECT_NE(TRZEP_UnSubscribeUpdate(handle, "never"), TRZEP_OK);

    // The version is the return value itself, so a negative result ends the test before it can be
    // built into the path and the lock requests.
    const int32_t version = TRZEP_GetLatestUpdateVersion(handle, "alpha");
    ASSERT_GE(version, 0);
    const TRZEP_UPDATE_ID update = {"alpha", version};
    const std::string path = "/dl/alpha/" + std::to_string(version);

    char narrow[64];
    // The size goes in as the buffer's capacity and comes back as the text's length without a
    // terminator, so it has to be set again before each call.
    uint64_t size = sizeof narrow;
    ASSERT_EQ(TRZEP_GetUpdateLocation(handle, &update, narrow, &size), TRZEP_OK);
    EXPECT_EQ(std::string(narrow, size), path);
    EXPECT_EQ(narrow[size], '\0');  // the zero fill ends it

    wchar_t wide[64];
    // This capacity counts wide characters, not bytes; sizeof would overstate it.
    size = 64;
    ASSERT_EQ(TRZEP_GetUpdateLocationWchar(handle, &update, wide, &size), TRZEP_OK);
    EXPECT_EQ(size, path.size());
    EXPECT_EQ(std::wcslen(wide), path.size());
    EXPECT_EQ(std::wstring(wide), std::wstring(path.begin(), path.end()));
    // Even version 0 gives "/dl/alpha/0", 11 characters, so 3 is always too small. The size
    // reported back leaves out the terminator.
    size = 3;
    EXPECT_EQ(TRZEP_GetUpdateLocationWchar(handle, &update, wide, &size), TRZEP_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, path.size());

    // Locking the same version twice succeeds and yields two separate locks, each of which must be
    // released.
    TRZEP_LOCK *first = nullptr, *second = nullptr;
    ASSERT_EQ(TRZEP_LockUpdate(handle, "alpha", version, 0, &first), TRZEP_OK);
    ASSERT_EQ(TRZEP_LockUpdate(handle, "alpha", version, 0, &second), TRZEP_OK);
    EXPECT_NE(first->lock_id, second->lock_id);
    EXPECT_STREQ(first->name, "alpha");
    // Unlocking consumes the structure, so the id is copied out first for the stale lock built
    // below.
    const int32_t first_id = first->lock_id;
    EXPECT_EQ(TRZEP_UnLockUpdate(handle, first), TRZEP_OK);
    EXPECT_EQ(TRZEP_UnLockUpdate(handle, second), TRZEP_OK);
    // A lock the agent no longer knows is refused, and still consumed.
    auto *stale = static_cast<TRZEP_LOCK *>(std::malloc(sizeof(TRZEP_LOCK)));
    *stale = {strdup("alpha"), version, first_id};
    // The structure and its name come from the heap because the call takes them over even when it
    // fails; freeing them here would be a double free.
    EXPECT_NE(TRZEP_UnLockUpdate(handle, stale), TRZEP_OK);

    EXPECT_EQ(TRZEP_CheckNow(handle), TRZEP_OK);
}

TEST_F(OpsSim, VariablesInstallationStatusConfigurationAndUpstream)
{
    EXPECT_EQ(TRZEP_SetChannelVariable(handle, 7, 3, "mode", "fast", 4), TRZEP_OK);
    int32_t attribute = 0;
    char value[16];
    uint64_t size = sizeof value;
    ASSERT_EQ(TRZEP_GetChannelVariable(handle, 7, "mode", &attribute, value, &size), TRZEP_OK);
    EXPECT_EQ(attribute, 3);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(value, "fast");
    // Four bytes hold "fast" but not its terminator, so the call fails and asks for 5. A
    // successful read reports 4, the length alone.
    size = 4;
    EXPECT_EQ(TRZEP_GetChannelVariable(handle, 7, "mode", &attribute, value, &size),
              TRZEP_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 5u);

    const TRZEP_UPDATE_ID update = {"alpha", 3};
    // Nothing in this test subscribes to alpha, so the status must be stored and returned without
    // a subscription.
    EXPECT_EQ(TRZEP_SetInstallationStatus(handle, &update, 2, 9, "installed"), TRZEP_OK);
    int32_t status = 0, status2 = 0;
    char text[32];
    size = sizeof text;
    ASSERT_EQ(TRZEP_GetInstallationStatus(handle, "alpha", 3, &status, &status2, text, &size),
              TRZEP_OK);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(status2, 9);
    EXPECT_STREQ(text, "installed");

    EXPECT_EQ(TRZEP_GetConfigurationInt(handle, "retries"), 5);
    char config[16];
    size = sizeof config;
    ASSERT_EQ(TRZEP_GetConfigurationString(handle, "proxy", config, &size), TRZEP_OK);
    // The string is built from the returned size, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(config, size), "none");
    size = sizeof config;
    ASSERT_EQ(TRZEP_GetConfigurationString2(handle, "proxy", config, &size), TRZEP_OK);
    EXPECT_EQ(std::string(config, size), "none");

    int32_t narrow_id = 0, wide_id = 0;
    ASSERT_EQ(TRZEP_QueueUpstream(handle, "report", 1, 2, "payload", &narrow_id), TRZEP_OK);
    // The accented letter lies outside ASCII, so the name cannot pass through by plain narrowing
    // of each character.
    ASSERT_EQ(TRZEP_QueueUpstreamWchar(handle, L"r\u00e9port", 1, 2, "payload", &wide_id),
              TRZEP_OK);
    EXPECT_NE(narrow_id, wide_id);
    EXPECT_EQ(TRZEP_CancelUpstream(handle, static_cast<uint32_t>(wide_id)), TRZEP_OK);
    // The first cancellation removed the entry, so repeating it with the same id must be refused.
    EXPECT_NE(TRZEP_CancelUpstream(handle, static_cast<uint32_t>(wide_id)), TRZEP_OK);

    // Success here returns the level that was set, not TRZEP_OK.
    EXPECT_EQ(TRZEP_SetDebugLevel(handle, 7), 7);
}

TEST_F(OpsSim, MessageQueue)
{
    // Registration accepts a null callback; the test then fetches its messages by polling.
    EXPECT_EQ(TRZEP_RegisterForMessages(handle, "opssim", nullptr, nullptr), TRZEP_OK);
    char list[128];
    uint64_t size = sizeof list;
    ASSERT_EQ(TRZEP_GetPendingMessages(handle, list, &size), TRZEP_OK);
    const std::string pending(list, size);
    // Each entry is an id, a space, the text and a newline, so the id ends at the first space.
    // Comparing the whole list also proves that only one message is pending.
    const std::string id = pending.substr(0, pending.find(' '));
    EXPECT_EQ(pending, id + " first note\n");

    char body[32];
    size = sizeof body;
    ASSERT_EQ(TRZEP_GetMessageById(handle, id.c_str(), body, &size), TRZEP_OK);
    EXPECT_EQ(std::string(body, size), "first note");
    EXPECT_EQ(TRZEP_AckMessageById(handle, id.c_str()), TRZEP_OK);
    EXPECT_EQ(TRZEP_AckMessageById(handle, id.c_str()), TRZEP_ERROR);  // already acknowledged
    EXPECT_EQ(TRZEP_UnRegisterForMessages(handle), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepclients"), 1);  // the handle still works
}

}  // namespace
