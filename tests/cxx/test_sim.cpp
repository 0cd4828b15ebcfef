// The C++ interface against the real zep-agent-sim: each method's answer
// comes from the simulator's own codec and state, so what was set must come
// back as it was set, and the agent's refusals must come back as errors.
#include <string>
#include <thread>

#include "cxx_fixture.h"

namespace {

// The agent notices a closed session on its own time: the count of its
// clients, once it has settled on `expected` (or the last count seen).
int32_t clients_once(trzep::Client &client, int32_t expected)
{
    // Ten seconds bounds the wait, on the steady clock so that a change of wall time can't stretch
    // or cut it. The first count is taken before the loop, so a settled agent costs no sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t seen = client.statistics_int("zepclients");
    while (seen != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = client.statistics_int("zepclients");
    }
    return seen;
}

// Each test gets a new fixture, hence its own simulator and one logged-on client, so counts start
// afresh: zepclients is 1 until a test connects more.
class CxxSim : public ::testing::Test {
protected:
    cxxtest::QuietLog quiet;
    // The tests expect these values back: /dl begins the update paths, retries and proxy are read
    // as configuration, and "first note" is the one pending message.
    cxxtest::Sim sim{{"--download-dir", "/dl", "--config", "retries=5", "--config", "proxy=none",
                      "--message", "first note"}};
    // Must stay below sim: members are built in order, and this one needs sim.options().
    // Destruction runs in reverse, so the client goes before the simulator.
    trzep::Client client = trzep::Client::connect(sim.options());
};

TEST_F(CxxSim, SubscriptionsLocksAndLocations)
{
    client.subscribe("alpha");
    client.subscribe("beta", 2u);
    EXPECT_EQ(client.statistics_int("zepsubscriptions"), 2);
    client.unsubscribe("beta");
    EXPECT_EQ(client.statistics_int("zepsubscriptions"), 1);
    std::error_code ec;
    client.unsubscribe("never", ec);
    EXPECT_TRUE(ec);
    // Compared by address because an error category is identified by its object.
    EXPECT_EQ(&ec.category(), &trzep::category());

    // The version comes from the agent, so the expected path follows it: version 4 would give
    // /dl/alpha/4.
    const trzep::UpdateId update{"alpha", client.latest_update_version("alpha")};
    ASSERT_GE(update.version, 0);
    const std::string path = "/dl/alpha/" + std::to_string(update.version);
    EXPECT_EQ(client.update_location(update), path);
    // Widening char by char is enough here because the path is plain ASCII.
    EXPECT_EQ(client.update_location_wide(update), std::wstring(path.begin(), path.end()));

    int32_t first_id = 0;
    {
        trzep::UpdateLock first = client.lock(update);
        trzep::UpdateLock second = client.lock(update);
        EXPECT_NE(first.id(), second.id());
        EXPECT_EQ(first.name(), "alpha");
        EXPECT_EQ(first.version(), update.version);
        // Copied before the release because the identifier is needed after both lock objects have
        // left scope; second is left to its destructor.
        first_id = first.id();
        first.release();
        EXPECT_FALSE(first.owns_lock());
    }
    // Both are gone: the agent refuses the first one's identifier now.
    auto *stale = static_cast<TRZEP_LOCK *>(std::malloc(sizeof(TRZEP_LOCK)));
    *stale = {strdup("alpha"), update.version, first_id};
    EXPECT_NE(TRZEP_UnLockUpdate(client.native_handle(), stale), TRZEP_OK);

    client.check_now();
}

TEST_F(CxxSim, VariablesInstallationStatusConfigurationAndUpstream)
{
    client.set_channel_variable(7, "mode", 3, "fast");
    const trzep::ChannelVariable v = client.channel_variable(7, "mode");
    EXPECT_EQ(v.attribute, 3);
    EXPECT_EQ(v.value, "fast");
    // The explicit length keeps all four bytes, a, NUL, b and 0xff; without it the string would
    // end at the NUL and hold one.
    const std::string bytes("a\0b\xff", 4);
    client.set_channel_variable(7, "raw", 0, bytes);
    EXPECT_EQ(client.channel_variable(7, "raw").value.size(), bytes.size());

    client.set_installation_status({"alpha", 3}, 2, 9, "installed");
    const trzep::InstallationStatus s = client.installation_status("alpha", 3);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.status2, 9);
    EXPECT_EQ(s.text, "installed");

    EXPECT_EQ(client.configuration_int("retries"), 5);
    EXPECT_EQ(client.configuration_string("proxy"), "none");
    EXPECT_EQ(client.configuration_string2("proxy"), "none");
    EXPECT_NO_THROW(client.available_updates());

    const int32_t narrow = client.queue_upstream("report", 1, 2, "payload");
    const int32_t wide = client.queue_upstream_wide(L"r\u00e9port", 1, 2, "payload");
    EXPECT_NE(narrow, wide);
    client.cancel_upstream(static_cast<uint32_t>(wide));
    // The same identifier is good for one cancel only; the narrow request stays queued.
    EXPECT_THROW(client.cancel_upstream(static_cast<uint32_t>(wide)), std::system_error);

    EXPECT_EQ(client.set_debug_level(7), 7);
}

TEST_F(CxxSim, MessageQueue)
{
    client.register_for_messages("cxxsim");
    const std::string pending = client.pending_messages();
    // The identifier is the text before the first space. With nothing pending it would be empty
    // and the next check would fail.
    const std::string id = pending.substr(0, pending.find(' '));
    EXPECT_EQ(pending, id + " first note\n");
    EXPECT_EQ(client.message(id), "first note");
    client.ack(id);
    // Caught by hand because EXPECT_THROW checks the exception's type but not its code.
    try {
        client.ack(id);  // already acknowledged
        ADD_FAILURE() << "acknowledged twice";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), trzep::errc::error);
    }
    client.unregister_for_messages();
    EXPECT_EQ(client.statistics_int("zepclients"), 1);
}

TEST_F(CxxSim, AMovedClientKeepsItsHandleAndTheDestructorLogsOff)
{
    // Read before the move, which leaves client without a connection.
    TRZEP_HANDLE handle = client.native_handle();
    trzep::Client other = std::move(client);
    EXPECT_EQ(other.native_handle(), handle);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(other.statistics_int("zepcommstate"), 14);
    {
        trzep::Client second = trzep::Client::connect(sim.options("second"));
        EXPECT_EQ(other.statistics_int("zepclients"), 2);
    }
    // second logged off at the brace above, but the count may lag, so it is polled.
    EXPECT_EQ(clients_once(other, 1), 1);
    trzep::Client third = trzep::Client::connect(sim.options("third"));
    EXPECT_EQ(third.statistics_int("zepclients"), 2);
    other = trzep::Client();  // a move onto a Client logs its handle off too
    // Asked through third, since other no longer holds a connection.
    EXPECT_EQ(clients_once(third, 1), 1);
}

}  // namespace
