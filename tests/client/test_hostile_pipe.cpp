// The notification pipe against an agent that writes garbage into it, or
// closes it and opens it again; and pipes that are missing, not pipes, or
// closed to the client, for root and for an unprivileged client.
// The handle registers its callbacks through the real operations; each
// chunk written is read whole before the next is written, so every chunk is
// dispatched on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "ops_peer.h"
#include "support/trl_fifo_private.h"

using clienttest::blob;
using clienttest::Notification;
using clienttest::PipeWriter;
using clienttest::Recorder;
using clienttest::u32;
using testutil::frame;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Notification variable(int32_t v) { return {"variable", v, 0, 0, "<null>"}; }
Notification progress(int32_t a, int32_t b, int32_t c, const std::string &text = "<null>")
{
    return {"progress", a, b, c, text};
}
Notification update(const std::string &text, int32_t v) { return {"update", v, 0, 0, text}; }
const Notification kEndOfChannel{"update", -1, 0, 0, "<null>"};

class HostilePipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = std::string("pipe-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string path = dir.file("api.sock");
        peer = std::make_unique<opstest::OpsPeer>(path);
        const std::string ok = clienttest::status_frame(0);
        peer->script({opstest::answer(ok), opstest::answer(ok), opstest::answer(ok),
                      opstest::answer(clienttest::statistics_reply(12))});
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
        ASSERT_EQ(TRZEP_Initialize(name.c_str(), "1", "d", "1", &handle), TRZEP_OK);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        clienttest::reset_settings();
    }
    // The update callback first: the thread starts with the first
    // registration, and may meet the end of its pipe at once.
    void register_all()
    {
        ASSERT_EQ(TRZEP_RegisterForUpdateNotification(handle, "ch", Recorder::on_update, &recorder),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 1, &recorder, Recorder::on_variable),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, Recorder::on_progress, &recorder),
                  TRZEP_OK);
    }
    std::string pipe() const { return fifo.pipe_path(name); }

    testutil::FifoDir fifo;
    testutil::TempDir dir;
    std::string name;
    std::unique_ptr<opstest::OpsPeer> peer;
    TRZEP_HANDLE handle = nullptr;
    Recorder recorder;
};

// Waits until the reader has taken every byte out of the pipe (while the
// agent's own end stays open, so this second writer's close is no hang-up).
bool drained(const std::string &path, std::chrono::milliseconds limit = 10s)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + limit;
    int pending = 1;
    while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    close(fd);
    return pending == 0;
}

struct Row {
    const char *name;
    std::string chunk;
    std::vector<Notification> calls;
    // The chunk ends in what may still start a frame: the next notification
    // written completes that frame instead and is lost with it.
    bool swallows_next = false;
};

std::vector<Row> rows()
{
    return {
        {"one byte", "\xFF", {}, true},
        {"length 0 alone", u32(0), {}, true},
        // The length word only tells whether a frame is whole (taken as a
        // signed number, so 0xFFFFFFFF passes); the handler reads what follows.
        {"length 0 before a bare header", u32(0) + u32(2060), {variable(0)}},
        {"length 0xFFFFFFFF", u32(0xFFFFFFFF) + u32(2060) + u32(77), {variable(77)}},
        // Over the frame length bound: dropped at once.
        {"length 0x7FFFFFFF", u32(0x7FFFFFFF) + u32(2060) + u32(77), {}},
        {"unknown type stops the chunk", frame(1200, "") + frame(2060, u32(5)), {}},
        // The text's length word is left over and claims more than the bound.
        {"text longer than its frame", frame(2021, u32(3) + u32(0xFFFF) + "ab"), {progress(3, 4, 0)}},
        {"update without its text", frame(2010, u32(0xFFFF)), {}},
        {"update without its number", frame(2010, blob("upd")), {update("upd", 0)}},
        {"pushed status reply", frame(1000, u32(5)), {}},
        {"pushed data reply", frame(1055, blob("/x")), {}},
        {"frame longer than one read", frame(2021, u32(1) + blob(std::string(1080, 'a'))),
         {progress(1, 4, 0, std::string(1080, 'a'))}},
        {"two frames in one chunk", frame(2060, u32(8)) + frame(2020, u32(1) + u32(2) + u32(3)),
         {variable(8), progress(2, 1, 3)}},
        {"printf directives in a text", frame(2021, u32(9) + blob("%s%n%x")), {progress(9, 4, 0, "%s%n%x")}},
    };
}

// Each garbage chunk gives exactly the callbacks its frames call for; a
// chunk that ends as a frame may begin takes the next notification with it,
// and the one after that arrives: the channel goes on.
TEST_F(HostilePipe, GarbageChunksAndTheChannelGoesOn)
{
    PipeWriter agent(pipe());  // the pipe exists before the thread opens it
    register_all();
    ASSERT_TRUE(agent.connect());
    std::vector<Notification> expected;
    int32_t sentinel = 1000;
    auto write_sentinel = [&](bool arrives) {
        ASSERT_TRUE(agent.write(frame(2060, u32(static_cast<uint32_t>(sentinel)))));
        if (arrives)
            expected.push_back(variable(sentinel));
        ++sentinel;
        ASSERT_TRUE(drained(pipe()));
    };
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(agent.write(row.chunk));
        ASSERT_TRUE(drained(pipe()));
        expected.insert(expected.end(), row.calls.begin(), row.calls.end());
        write_sentinel(!row.swallows_next);
        write_sentinel(true);
        ASSERT_TRUE(recorder.wait_for(expected.size()));
        ASSERT_TRUE(drained(pipe()));
    }
    EXPECT_EQ(recorder.seen(), expected);
    {
        zep_context_lock guard(handle);
        EXPECT_EQ(handle->status, 5) << "pushed replies write the handle's slots";
    }
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 12) << "requests still work";
}

// Random bytes, chunk after chunk: whatever they call, nothing breaks, and
// the notification written last arrives last.
TEST_F(HostilePipe, RandomChunks)
{
    PipeWriter agent(pipe());  // the pipe exists before the thread opens it
    register_all();
    ASSERT_TRUE(agent.connect());
    std::mt19937 random(20240611);
    for (int i = 0; i < 300; ++i) {
        std::string chunk(1 + random() % 1024, '\0');
        for (char &c : chunk)
            c = static_cast<char>(random());
        if (i % 3 == 0)  // a plausible header in front: a known type
            chunk = u32(random() % 64) + u32(i % 2 ? 2021 : 2010) + chunk;
        ASSERT_TRUE(agent.write(chunk.substr(0, 1024)));
        ASSERT_TRUE(drained(pipe()));
    }
    const size_t before = recorder.seen().size();
    ASSERT_TRUE(agent.write(frame(2060, u32(424242))));
    ASSERT_TRUE(recorder.wait_for(before + 1));
    EXPECT_EQ(recorder.seen().back(), variable(424242));
}

// The agent closing the pipe ends the channel (the end-of-channel call) and
// the thread; the handle keeps the pipe's read end until logoff, so the
// agent can open it again, but what it writes then is read by nobody. The
// handle itself goes on working, and logs off cleanly.
TEST_F(HostilePipe, CloseAndReopen)
{
    {
        PipeWriter agent(pipe());
        register_all();
        ASSERT_TRUE(agent.connect());
        ASSERT_TRUE(agent.write(frame(2060, u32(1))));
        ASSERT_TRUE(recorder.wait_for(1));
    }  // hang-up
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{variable(1), kEndOfChannel}));
    PipeWriter again(pipe());
    ASSERT_TRUE(again.connect(1s));
    ASSERT_TRUE(again.write(frame(2060, u32(2))));
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 12);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.seen().size(), 2u) << "nothing reads the pipe after its end";
    EXPECT_EQ(TRZEP_Logoff(handle), 0);
    handle = nullptr;
}

// A directory where the pipe should be: it opens, but its read fails, which
// ends the channel as the end of the pipe does.
TEST_F(HostilePipe, ADirectoryInsteadOfThePipe)
{
    ASSERT_EQ(mkdir(pipe().c_str(), 0755), 0);
    register_all();
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.seen(), std::vector<Notification>{kEndOfChannel});
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 12);
}

// What is at the pipe's path, whoever the client runs as: each state is
// tried by this process and by a child that runs unprivileged (as nobody
// when this process is root), in a folder of pipes that belongs to this
// process, as an agent's folder belongs to the agent. A pipe the client may
// read but not write is what an agent running as root leaves for an
// unprivileged client. In every state logoff ends at once; a pipe that
// cannot be opened is logged and makes no end-of-channel call; a directory
// opens, and its failed read ends the channel as the end of the pipe does.
struct PipeState {
    const char *name;
    bool (*make)(const std::string &path);
    bool open_error_as_root;   // the open fails and is logged
    bool open_error_as_user;
    bool end_of_channel;       // the end-of-channel call is made
};

bool make_pipe(const std::string &path, mode_t mode)
{
    return mkfifo(path.c_str(), 0600) == 0 && chmod(path.c_str(), mode) == 0;
}

const PipeState kPipeStates[] = {
    {"missing", [](const std::string &) { return true; }, true, true, false},
    {"unreadable", [](const std::string &p) { return make_pipe(p, 0222); }, false, true, false},
    {"unwritable", [](const std::string &p) { return make_pipe(p, 0444); }, false, false, false},
    {"never opened by the agent", [](const std::string &p) { return make_pipe(p, 0666); }, false,
     false, false},
    {"a directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, false, false,
     true},
};

// Registers for notifications, lets the thread reach its wait and logs off.
// Returns "" or what went wrong.
std::string register_and_log_off(const std::string &pipes, const std::string &name, bool open_error,
                                 bool end_of_channel)
{
    testutil::TempDir dir;
    trl_fifo_set_directory(pipes.c_str());
    std::string failure;
    {
        opstest::OpsPeer peer(dir.file("api.sock"));
        const std::string ok = clienttest::status_frame(0);
        peer.script({opstest::answer(ok), opstest::answer(ok), opstest::answer(ok)});
        const int32_t socket_only = 0;
        const std::string api = dir.file("api.sock");
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", api.c_str(), api.size());
        clienttest::LogCapture log;
        TRZEP_HANDLE handle = nullptr;
        Recorder recorder;
        if (TRZEP_Initialize(name.c_str(), "1", "d", "1", &handle) != TRZEP_OK)
            failure = "no handle";
        else if (TRZEP_RegisterForUpdateNotification(handle, "ch", Recorder::on_update, &recorder) ||
                 TRZEP_RegisterForProgressNotification(handle, Recorder::on_progress, &recorder))
            failure = "registration refused";
        if (handle == nullptr) {
            trl_fifo_set_directory(nullptr);
            return failure;
        }
        const std::string line = "Open " + name + " notification pipe error\n";
        const auto deadline = Clock::now() + (open_error ? 10s : 100ms);
        while (log.text().find(line) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        if ((log.text().find(line) != std::string::npos) != open_error)
            failure += std::string(open_error ? "no" : "an") + " open error logged; ";
        if (end_of_channel && !recorder.wait_for(1))
            failure += "no end-of-channel call; ";
        const std::vector<Notification> calls = recorder.seen();
        if (calls != (end_of_channel ? std::vector<Notification>{kEndOfChannel}
                                     : std::vector<Notification>{}))
            failure += std::to_string(calls.size()) + " callback calls; ";
        const auto start = Clock::now();
        TRZEP_Logoff(handle);
        if (Clock::now() - start > 2s)
            failure += "logoff took more than 2 s";
    }
    trl_fifo_set_directory(nullptr);
    clienttest::reset_settings();
    return failure;
}

TEST(PipeStates, LogoffEndsPromptlyWhateverIsAtThePipesPath)
{
    const bool root = geteuid() == 0;
    for (const PipeState &state : kPipeStates) {
        SCOPED_TRACE(state.name);
        testutil::TempDir pipes;
        ASSERT_EQ(chmod(pipes.path().c_str(), 0755), 0);
        const std::string name = "states";
        ASSERT_TRUE(state.make(pipes.file("zep_fifo_" + name)));
        EXPECT_EQ(register_and_log_off(pipes.path(), name,
                                       root ? state.open_error_as_root : state.open_error_as_user,
                                       state.end_of_channel),
                  "")
            << "as this process's user";
        EXPECT_EQ(testutil::run_unprivileged([&] {
                      return register_and_log_off(pipes.path(), name, state.open_error_as_user,
                                                  state.end_of_channel);
                  }),
                  "")
            << "as an unprivileged user";
    }
}

}  // namespace
