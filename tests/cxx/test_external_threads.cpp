// The external notification mode of the C++ interface against
// zep-agent-sim: the caller polls notification_fd() and calls
// process_notifications(), and the callables run on that thread, in order;
// the end of the channel is signalled once; reconnect() keeps the mode.
#include <poll.h>

#include <stdexcept>
#include <thread>

#include "cxx_fixture.h"

using cxxtest::Seen;
using cxxtest::Sim;

namespace {

// Exercises the mode in which callables run when the caller asks for it: external() switches a
// simulator's options to that mode and pump() plays the caller's event loop. Control goes from
// poll through process_notifications into the callables, which append to a Seen that pump's
// condition reads back on the same thread. A test therefore has to pump before it looks at what
// was seen. The last test stays in the other mode and expects an error when it asks for the
// descriptor.
trzep::Options external(const Sim &sim)
{
    trzep::Options o = sim.options();
    o.notification_mode = trzep::NotificationMode::external;
    return o;
}

// Polls and processes until `done` or the time limit; false on the limit.
template <class Done>
bool pump(trzep::Client &client, Done done, std::error_code &ec,
          std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // done() is looked at before the clock, so a condition met by the last batch still counts
        // after the deadline.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{client.notification_fd(), POLLIN, 0};
        // The 20 ms wait bounds how long done() and the deadline go unchecked. poll also returns a
        // positive count for a hang-up that was not asked for in events, so the end of the pipe
        // reaches process_notifications too.
        if (poll(&p, 1, 20) > 0) {
            client.process_notifications(ec);
            // An error ends the pump with true as well; the caller must look at ec to tell it from
            // done() being met.
            if (ec)
                return true;
        }
    }
    return true;
}

class CxxExternal : public ::testing::Test {
protected:
    cxxtest::QuietLog quiet;
};

TEST_F(CxxExternal, CallablesRunInProcessNotificationsOnTheCallersThread)
{
    Sim sim({"--download-steps", "1"});
    Seen reports;
    trzep::Options options = external(sim);
    options.on_callback_error = [&](std::string_view m) { reports.add(std::string(m)); };
    trzep::Client client = trzep::Client::connect(options);
    const std::thread::id me = std::this_thread::get_id();
    Seen seen;
    bool elsewhere = false;
    bool thrown = false;
    client.on_progress([&](const trzep::Progress &p) {
        elsewhere |= std::this_thread::get_id() != me;
        // The first notification is used up by the exception: "progress 5" turns into the report
        // "not yet" and is missing from seen, which leaves the four lines waited for below.
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("not yet");
        }
        seen.add(cxxtest::progress_line(p));
    });
    client.on_update("alpha", [&](std::string_view name, int32_t value) {
        elsewhere |= std::this_thread::get_id() != me;
        seen.add("update " + std::string(name) + " " + std::to_string(value));
    });
    const int fd = client.notification_fd();
    EXPECT_GE(fd, 0);
    client.subscribe("alpha");
    client.check_now();
    std::error_code ec;
    ASSERT_TRUE(pump(client, [&] { return seen.size() >= 4; }, ec));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(seen.lines(), (std::vector<std::string>{"progress 6 100 1 -", "update alpha 1",
                                                      "progress 7 4 0 alpha", "progress 12 100 0 -"}));
    EXPECT_EQ(reports.lines(), std::vector<std::string>{"not yet"});
    EXPECT_EQ(client.notification_fd(), fd);  // the same descriptor all along
}

// With and without an update registration (through which the library itself
// signals the end), the end of the channel reaches on_channel_closed once.
TEST_F(CxxExternal, TheEndOfTheChannelIsSignalledOnce)
{
    for (const bool with_update : {true, false}) {
        SCOPED_TRACE(with_update ? "with an update registration" : "without");
        Sim sim;
        trzep::Client client = trzep::Client::connect(external(sim));
        Seen seen;
        client.on_channel_closed([&] { seen.add("closed"); });
        if (with_update)
            client.on_update("alpha", [&](std::string_view, int32_t) { seen.add("update"); });
        client.on_variable_change(3, [&](int32_t) { seen.add("variable"); });
        client.set_channel_variable(3, "k", 0, "v");  // the agent opens its end of the pipe
        std::error_code ec;
        ASSERT_TRUE(pump(client, [&] { return seen.size() >= 1; }, ec));
        sim.stop();
        // The condition is never met, so true can come from an error alone; ten seconds without
        // one fail the assertion.
        ASSERT_TRUE(pump(client, [] { return false; }, ec));
        EXPECT_EQ(ec, trzep::errc::not_available);
        EXPECT_THROW(client.process_notifications(), std::system_error);  // still ended
        EXPECT_EQ(seen.lines(), (std::vector<std::string>{"variable", "closed"}));
    }
}

TEST_F(CxxExternal, ReconnectKeepsTheMode)
{
    Sim sim({"--download-steps", "1"});
    trzep::Client client = trzep::Client::connect(external(sim));
    Seen seen;
    client.on_progress([&](const trzep::Progress &p) { seen.add(cxxtest::progress_line(p)); });
    sim.stop();
    sim.start();
    // The test does not register again: the two lines seen below come from the callable that was
    // carried over to the new connection.
    client.reconnect();
    EXPECT_GE(client.notification_fd(), 0);
    client.check_now();
    std::error_code ec;
    ASSERT_TRUE(pump(client, [&] { return seen.size() >= 2; }, ec));
    EXPECT_EQ(seen.lines(), (std::vector<std::string>{"progress 5 0 0 -", "progress 11 0 0 -"}));
}

TEST_F(CxxExternal, TheThreadModeHasNoDescriptor)
{
    Sim sim;
    trzep::Client client = trzep::Client::connect(sim.options());
    std::error_code ec;
    EXPECT_EQ(client.notification_fd(ec), -1);
    EXPECT_EQ(ec, trzep::errc::invalid_parameter);
    EXPECT_EQ(client.process_notifications(ec), 0);
    EXPECT_EQ(ec, trzep::errc::invalid_parameter);
    EXPECT_THROW(client.notification_fd(), std::system_error);
}

}  // namespace
