// Callables of the C++ interface against zep-agent-sim: notifications reach
// the callable of their name or channel, exceptions thrown by callables are
// caught and reported, and no callable runs once its Client is destroyed,
// moved from or moved onto; two threads may connect at once.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "cxx_fixture.h"

using cxxtest::Seen;
using cxxtest::Sim;

namespace {

// Exercises the mode in which callables run on a thread other than the test's. A test registers
// callables that write to a Seen or count in a Watched, causes notifications with check_now or
// set_channel_variable, and then waits with a time limit instead of reading at once. The lifetime
// tests combine two proofs: a counter of late calls shows that nothing ran after the owner went,
// and an expired weak_ptr shows that the callable itself was freed.
class CxxNotify : public ::testing::Test {
protected:
    cxxtest::QuietLog quiet;
};

TEST_F(CxxNotify, EachNotificationReachesTheCallableOfItsKind)
{
    Sim sim({"--download-steps", "1"});
    trzep::Client client = trzep::Client::connect(sim.options());
    Seen seen;
    client.on_progress([&](const trzep::Progress &p) { seen.add(cxxtest::progress_line(p)); });
    client.on_update("alpha", [&](std::string_view name, int32_t value) {
        seen.add("update " + std::string(name) + " " + std::to_string(value));
    });
    client.on_update("never", [&](std::string_view, int32_t) { seen.add("never"); });
    // The value passed in is the channel number: the expected line is "variable7 7", although the
    // variable was set with attribute 0 and the text "fast".
    client.on_variable_change(7, [&](int32_t v) { seen.add("variable7 " + std::to_string(v)); });
    client.on_variable_change(8, [&](int32_t v) { seen.add("variable8 " + std::to_string(v)); });

    client.set_channel_variable(7, "mode", 0, "fast");
    client.subscribe("alpha");
    client.check_now();
    // Waits for the last line of the check, so that the comparison below sees the whole sequence.
    // A stray call for "never" or channel 8 would show up there as an extra line.
    ASSERT_TRUE(seen.wait_for("progress 12 100 0 -")) << ::testing::PrintToString(seen.lines());
    const std::vector<std::string> expected = {
        "variable7 7",     "progress 5 0 0 -",        "progress 6 100 1 -",
        "update alpha 1",  "progress 7 4 0 alpha",    "progress 12 100 0 -",
    };
    EXPECT_EQ(seen.lines(), expected);
}

TEST_F(CxxNotify, AThrowingCallableIsReportedAndTheOthersGoOn)
{
    Sim sim({"--download-steps", "1"});
    Seen reports;
    trzep::Options options = sim.options();
    options.on_callback_error = [&](std::string_view message) { reports.add(std::string(message)); };
    trzep::Client client = trzep::Client::connect(options);
    Seen seen;
    std::atomic<int> calls{0};
    client.on_progress([&](const trzep::Progress &p) {
        // Call 1 is "progress 5" and call 2 is "progress 6". Both throw before seen.add, so the
        // list below starts with the update.
        const int call = ++calls;
        if (call == 1)
            throw std::runtime_error("first progress refused");
        // An int has no what() to report, so the fixed text "an exception of unknown type" is
        // expected for it.
        if (call == 2)
            throw 42;
        seen.add(cxxtest::progress_line(p));
    });
    client.on_update("alpha", [&](std::string_view, int32_t) { seen.add("update"); });
    client.subscribe("alpha");
    client.check_now();
    ASSERT_TRUE(seen.wait_for("progress 12 100 0 -")) << ::testing::PrintToString(seen.lines());
    EXPECT_EQ(seen.lines(),
              (std::vector<std::string>{"update", "progress 7 4 0 alpha", "progress 12 100 0 -"}));
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{"first progress refused",
                                                         "an exception of unknown type"}));
    EXPECT_EQ(client.statistics_int("zepcommstate"), 12);  // the handle still works
}

TEST_F(CxxNotify, TheAgentClosingTheChannelIsSignalledOnce)
{
    Sim sim;
    trzep::Client client = trzep::Client::connect(sim.options());
    Seen seen;
    client.on_channel_closed([&] { seen.add("closed"); });
    client.on_update("alpha", [&](std::string_view, int32_t) { seen.add("update"); });
    // The agent opens its end of the pipe with its first notification.
    client.on_variable_change(3, [&](int32_t) { seen.add("variable"); });
    client.set_channel_variable(3, "k", 0, "v");
    ASSERT_TRUE(seen.wait_for("variable"));
    // stop() waits for the simulator to exit, which closes its end of the pipe. Having seen
    // "variable" first makes sure that this end had been opened.
    sim.stop();
    ASSERT_TRUE(seen.wait_for("closed"));
    std::error_code ec;
    EXPECT_EQ(client.statistics_int("zepcommstate", ec), -1);
    EXPECT_EQ(ec, trzep::errc::internal_error);
    EXPECT_EQ(seen.lines(), (std::vector<std::string>{"variable", "closed"}));
}

// A Client's callable that counts its calls and notes any made after the
// test declared its owner gone.
struct Watched {
    // Shared so that the callable holds a reference of its own: once the test drops this one, an
    // expired weak_ptr proves that the callable was destroyed.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};

    std::function<void(const trzep::Progress &)> callable()
    {
        // The copy of calls keeps the counter alive with the callable, while gone and late are
        // reached through this. A Watched must therefore outlive the Client it is registered with,
        // which is why the tests declare it first.
        return [this, calls = calls](const trzep::Progress &) {
            ++*calls;
            if (gone)
                ++late;
        };
    }
    bool wait_calls(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*calls < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// Long checks: a progress notification every 5 ms for a few seconds.
const std::vector<std::string> kBusy = {"--download-steps", "100"};

TEST_F(CxxNotify, NoCallableRunsAfterItsClientIsDestroyed)
{
    Sim sim(kBusy);
    Watched w;
    std::weak_ptr<std::atomic<int>> held = w.calls;
    {
        trzep::Client client = trzep::Client::connect(sim.options());
        client.on_progress(w.callable());
        client.subscribe("alpha");
        client.subscribe("beta");
        client.check_now();
        // Three calls show that notifications are flowing, so the Client is destroyed in the
        // middle of them.
        ASSERT_TRUE(w.wait_calls(3));
    }
    // Set after the destructor has returned, so a call that was still running during destruction
    // does not count as late.
    w.gone = true;
    w.calls.reset();
    EXPECT_TRUE(held.expired());  // the callable itself is gone with its Client
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the agent keeps sending
    EXPECT_EQ(w.late, 0);
}

TEST_F(CxxNotify, CallablesMoveWithTheirClientAndDieWithTheOneMovedOnto)
{
    Sim sim(kBusy);
    Watched first, second;
    trzep::Client keeper;
    {
        trzep::Client client = trzep::Client::connect(sim.options("first"));
        client.on_progress(first.callable());
        client.subscribe("alpha");
        // Moved while registered and subscribed. The check below has to reach the callable through
        // keeper, although the object it was registered on is gone by then.
        keeper = std::move(client);
    }  // the moved-from Client goes: the callables now belong to keeper
    keeper.check_now();
    ASSERT_TRUE(first.wait_calls(3));

    trzep::Client other = trzep::Client::connect(sim.options("second"));
    other.on_progress(second.callable());
    std::weak_ptr<std::atomic<int>> first_held = first.calls;
    keeper = std::move(other);  // logs "first" off: its callable goes
    first.gone = true;
    first.calls.reset();
    EXPECT_TRUE(first_held.expired());

    keeper.check_now();  // a check already runs for "alpha": the agent may say no
    ASSERT_TRUE(second.wait_calls(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first.late, 0);
    EXPECT_EQ(second.late, 0);
}

TEST_F(CxxNotify, TwoThreadsConnectAtOnceEachToItsOwnAgent)
{
    constexpr int kAgents = 4;
    std::vector<std::unique_ptr<Sim>> sims;
    // Agent i reports the state i + 1, so a handle mixed up with another thread's would return a
    // different number and raise wrong.
    for (int i = 0; i < kAgents; ++i)
        sims.push_back(std::make_unique<Sim>(std::vector<std::string>{
            "--comm-state", std::to_string(i + 1)}));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kAgents; ++i)
        threads.emplace_back([&, i] {
            // Five rounds of connect, request and log-off in four threads make 20 connections that
            // are free to overlap. i is captured by value because the loop that starts the threads
            // goes on changing it.
            for (int round = 0; round < 5; ++round) {
                std::error_code ec;
                trzep::Client client =
                    trzep::Client::connect(sims[i]->options("t" + std::to_string(i)), ec);
                if (ec || client.statistics_int("zepcommstate", ec) != i + 1)
                    ++wrong;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
