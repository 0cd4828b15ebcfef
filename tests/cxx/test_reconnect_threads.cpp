// reconnect() against a zep-agent-sim that is restarted under a live Client:
// requests and notifications work again, the registrations and
// subscriptions made through the Client are made again, and a reconnect that
// finds no agent leaves a Client that can try again later.
#include <algorithm>
#include <thread>

#include "cxx_fixture.h"

using cxxtest::Seen;
using cxxtest::Sim;

namespace {

class CxxReconnect : public ::testing::Test {
protected:
    cxxtest::QuietLog quiet;
    Sim sim{{"--download-steps", "1"}};
};

TEST_F(CxxReconnect, TheAgentRestartedEverythingWorksAgainAfterReconnect)
{
    trzep::Client client = trzep::Client::connect(sim.options());
    Seen seen;
    client.on_progress([&](const trzep::Progress &p) { seen.add(cxxtest::progress_line(p)); });
    client.on_update("alpha", [&](std::string_view name, int32_t value) {
        seen.add("update " + std::string(name) + " " + std::to_string(value));
    });
    client.on_variable_change(3, [&](int32_t v) { seen.add("variable " + std::to_string(v)); });
    client.on_channel_closed([&] { seen.add("closed"); });
    client.subscribe("alpha");
    client.subscribe("beta", 1u);
    client.subscribe("gamma");
    client.unsubscribe("gamma");  // not made again
    client.register_for_messages("cxxsim");
    client.set_channel_variable(3, "k", 0, "v");  // opens the agent's end of the pipe
    ASSERT_TRUE(seen.wait_for("variable 3"));
    trzep::UpdateLock stale = client.lock({"alpha", 0});

    sim.stop();
    ASSERT_TRUE(seen.wait_for("closed"));
    std::error_code ec;
    client.check_now(ec);
    EXPECT_EQ(ec, trzep::errc::internal_error);

    sim.start();
    client.reconnect();
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.statistics_int("zepsubscriptions"), 2);  // a fresh agent: ours, made again
    EXPECT_EQ(client.statistics_int("zepclients"), 1);
    EXPECT_EQ(client.pending_messages(), "");  // registered again: the agent answers

    // The new agent's first lock may take the old one's identifier: the old
    // lock must not unlock it.
    trzep::UpdateLock fresh = client.lock({"alpha", 0});
    std::error_code released;
    stale.release(released);
    EXPECT_EQ(released, trzep::errc::not_available);
    EXPECT_NO_THROW(fresh.release());

    client.set_channel_variable(3, "k", 0, "w");
    client.check_now();
    ASSERT_TRUE(seen.wait_for("progress 12 100 0 -")) << ::testing::PrintToString(seen.lines());
    EXPECT_TRUE(seen.wait_for("update alpha 1"));
    const auto lines = seen.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "variable 3"), 2);

    sim.stop();  // each handle's end is signalled once
    ASSERT_TRUE(seen.wait_count(lines.size() + 1));
    EXPECT_EQ(seen.lines().back(), "closed");
    const auto all = seen.lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "closed"), 2);
}

TEST_F(CxxReconnect, NoAgentToReconnectToLeavesAClientThatCanTryAgain)
{
    trzep::Client client = trzep::Client::connect(sim.options());
    client.subscribe("alpha");
    sim.stop();

    std::error_code ec;
    client.reconnect(ec);  // three attempts a second apart
    EXPECT_EQ(ec, trzep::errc::not_available);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.native_handle(), nullptr);
    client.check_now(ec);
    EXPECT_EQ(ec, trzep::errc::not_available);
    EXPECT_THROW(client.statistics_int("zepcommstate"), std::system_error);

    sim.start();
    client.reconnect();
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.statistics_int("zepsubscriptions"), 1);
}

}  // namespace
