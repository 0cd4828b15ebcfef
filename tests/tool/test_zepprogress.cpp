// zepprogress as a user and the update agent see it: the real binary, its
// command line, and progress records pushed over its monitor socket, one per
// connection. A run that gets past its command line talks to a scripted agent
// that always reports Downloading, so the monitor keeps serving until the
// test ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zp_agent.h"
#include "zp_records.h"

namespace {

using namespace std::chrono_literals;
using testutil::bin;

constexpr int kServing = -1;  // the monitor is still serving when the row ends
constexpr int32_t kDownloading = 6;  // the agent's state while the rows run: keep monitoring

std::string usage()
{
    const std::string p = bin("zepprogress");
    return "usage: " + p +
           " -[?hqQC:m:]\n"
           "  -? or -h        this help\n"
           "  -q              quiet\n"
           "  -Q              noisy (more verbose)\n"
           "  -C <socket>     api socket   (check trzep_config)\n"
           "  -m <socket>     monitor zep events (check trzep_config)\n"
           "\n"
           "  " +
           p + " returns 0 on success\n";
}

void replace_all(std::string &text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A path of exactly `length` bytes inside `dir`.
std::string path_of_length(const testutil::TempDir &dir, size_t length)
{
    std::string path = dir.file("m");
    if (path.size() < length)
        path += std::string(length - path.size(), 'x');
    return path;
}

// True once the monitor has closed `fd` (it has served the connection).
bool wait_closed(int fd, std::chrono::milliseconds limit = 10s)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    // The monitor never writes; closing with bytes it did not read resets.
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Pushes one record as the agent does (connect, write, close its side) and
// waits until the monitor has served the connection. An empty record is a
// connection that closes without sending anything.
void push(const std::string &path, const std::string &record)
{
    const int fd = testutil::unix_connect_retry(path);
    ASSERT_GE(fd, 0) << "monitor socket " << path << " does not answer";
    // The monitor may close a refused record's connection before all of it
    // is written; what was printed shows whether a good record arrived.
    if (!record.empty())
        (void)testutil::write_all(fd, record.data(), record.size());
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(wait_closed(fd)) << "connection not served";
    close(fd);
}

// What already sits at the monitor path when the tool starts.
enum class Leftover { none, socket, file, directory };

struct Row {
    const char *name;
    std::vector<std::string> args;       // "{sock}": the monitor path, "{api}": the agent's socket
    std::vector<std::string> records;    // pushed in order, one per connection
    std::string out;                     // exact stdout; "{usage}" stands for the usage text
    int status;                          // exit status, or kServing
    std::vector<std::string> err_has{};  // texts stderr must contain
    size_t path_length = 0;              // monitor path of this many bytes (0: a short one)
    Leftover leftover = Leftover::none;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::string generic(int32_t comm, int32_t app, int32_t percent, int32_t aux1, int32_t aux2, int32_t aux3,
                    int32_t aux4, const std::string &name)
{
    zprec::state_fields f{comm, percent, app, aux1, aux2, aux3, aux4};
    return zprec::state_with(f, name);
}

// One record of every console line, in this order:
//   level 1 completed, 1 downloading, 3 connecting, 2 download complete,
//   3 generic, 2 nothing to download, 2 check done, 0 check failed;
// then a record of another kind and an empty connection, which print nothing.
std::vector<std::string> every_line()
{
    return {zprec::completed("base-os"),
            zprec::state(6, "apps", 42),
            zprec::state(5),
            zprec::state(7, "apps"),
            generic(9, 1, 42, 7, 8, 9, 10, "pkg"),
            zprec::state(11),
            zprec::state(12),
            zprec::state(13),
            zprec::state_with({9, 42, 1, 7, 8, 9, 10}, "other-kind", 2),
            ""};
}

const std::string kFailed = "Failed to get channels from server.\n";
const std::string kLevel1 = "Completed downloading base-os\nDownloading apps 42%\r";
// What the client steps print at level 2, before the monitor opens.
const std::string kCheck = "Check for downloads\n";

std::vector<Row> rows()
{
    const std::string only = "Only one 'action' at the time allowed.\n{usage}";
    const std::string none = "No action selected\n{usage}";
    const std::string ok1 = "Completed downloading ok\n";
    const auto ok = zprec::completed("ok");
    const std::string big_name(65536 - 21, 'n');
    return {
        // Command line.
        {"no_options", {}, {}, none, 1},
        {"help_h", {"-h"}, {}, "{usage}", 0},
        {"help_question", {"-?"}, {}, "{usage}", 0},
        {"unknown_option", {"-x"}, {}, "{usage}", 0, {"invalid option"}},
        {"missing_argument", {"-m"}, {}, "{usage}", 0, {"requires an argument"}},
        {"help_before_action", {"-h", "-m", "{sock}"}, {}, "{usage}", 0},
        {"option_after_m", {"-m", "{sock}", "-q"}, {}, only, 1},
        {"second_m", {"-m", "{sock}", "-m", "{sock}"}, {}, only, 1},
        {"help_after_m", {"-m", "{sock}", "-h"}, {}, only, 1},
        // Judged against the threshold of 1 in force while parsing.
        {"only_one_after_quiet", {"-q", "-q", "-m", "{sock}", "-x"}, {}, only, 1, {"invalid option"}},
        // Judged against the final threshold.
        {"no_action_quiet", {"-q"}, {}, none, 1},
        {"no_action_quiet_twice", {"-q", "-q"}, {}, "{usage}", 1},
        {"no_action_with_api_socket", {"-Q", "-C", "/nowhere"}, {}, none, 1},
        {"path_108_bytes", {"-C", "{api}", "-m", "{sock}"}, {}, "", 0, {}, 108},

        // Console lines by threshold.
        {"threshold_1", {"-C", "{api}", "-m", "{sock}"}, every_line(), kLevel1 + kFailed, kServing},
        {"threshold_0", {"-q", "-C", "{api}", "-m", "{sock}"}, every_line(), kFailed, kServing},
        {"threshold_negative", {"-q", "-q", "-C", "{api}", "-m", "{sock}"}, every_line(), "", kServing},
        {"threshold_2",
         {"-Q", "-C", "{api}", "-m", "{sock}"},
         every_line(),
         kCheck + kLevel1 + "apps download complete.\nNothing to download\nDownload check done\n" + kFailed,
         kServing},
        {"threshold_3",
         {"-Q", "-Q", "-C", "{api}", "-m", "{sock}"},
         every_line(),
         kCheck + kLevel1 +
             "Connecting to ZEP server\n"
             "apps download complete.\n"
             "Unknown 42% 7 app:Enabled comm:Waiting 8 9 10 pkg\n"
             "Nothing to download\nDownload check done\n" +
             kFailed,
         kServing},
        {"generic_line_states",
         {"-Q", "-Q", "-C", "{api}", "-m", "{sock}"},
         {generic(0, 0, 1, 2, 3, 4, 5, "a"), generic(1, 2, 0, 0, 0, 0, 0, "b"), generic(2, 3, 0, 0, 0, 0, 0, "c"),
          generic(3, 4, 0, 0, 0, 0, 0, "d"), generic(4, 5, 0, 0, 0, 0, 0, "e"), generic(8, 6, 0, 0, 0, 0, 0, "f"),
          generic(10, 7, 0, 0, 0, 0, 0, "g"), generic(14, -1, 0, 0, 0, 0, 0, "h"),
          generic(15, 1, -5, -1, -2, -3, -4, "i"), generic(-1, 1, 100, 0, 0, 0, 0, "")},
         kCheck +
         "Unknown 1% 2 app:Unknown comm:Unknown 3 4 5 a\n"
         "Unknown 0% 0 app:Disabled comm:Suspended 0 0 0 b\n"
         "Unknown 0% 0 app:Stopped comm:Suspended By Scheduler 0 0 0 c\n"
         "Unknown 0% 0 app:Malfunction comm:No Network Connection 0 0 0 d\n"
         "Unknown 0% 0 app:Expired comm:Blocked Separator 0 0 0 e\n"
         "Unknown 0% 0 app:Invalid comm:Waiting Separator 0 0 0 f\n"
         "Unknown 0% 0 app:Invalid comm:Ready Separator 0 0 0 g\n"
         "Unknown 0% 0 app:Invalid comm:Ready 0 0 0 h\n"
         "Unknown -5% -1 app:Enabled comm:Invalid -2 -3 -4 i\n"
         "Unknown 100% 0 app:Enabled comm:Invalid 0 0 0 \n",
         kServing},
        {"progress_lines_raw",
         {"-C", "{api}", "-m", "{sock}"},
         {zprec::state(6, "apps", 0), zprec::state(6, "apps", 57), zprec::state(6, "apps", 100),
          zprec::completed("apps")},
         "Downloading apps 0%\rDownloading apps 57%\rDownloading apps 100%\rCompleted downloading apps\n",
         kServing},

        // Monitor path and arguments.
        {"quiet_before_m", {"-q", "-Q", "-C", "{api}", "-m", "{sock}"}, {ok}, ok1, kServing},
        {"channels_and_api_socket",
         {"-C", "/nowhere", "-C", "{api}", "-m", "{sock}", "base-os", "apps"},
         {ok},
         ok1,
         kServing},
        {"channel_before_options", {"base-os", "-C", "{api}", "-m", "{sock}", "apps"}, {ok}, ok1, kServing},
        {"path_107_bytes", {"-C", "{api}", "-m", "{sock}"}, {ok}, ok1, kServing, {}, 107},
        {"leftover_socket_replaced", {"-C", "{api}", "-m", "{sock}"}, {ok}, ok1, kServing, {}, 0,
         Leftover::socket},
        // Anything else is kept: the monitor reports it as a removal that
        // failed, and the tool ends as after any failed set-up.
        {"leftover_file_kept", {"-C", "{api}", "-m", "{sock}"}, {}, "", 0,
         {"Unable to unlink socket\n: Socket operation on non-socket\n"}, 0, Leftover::file},
        {"leftover_directory_kept", {"-C", "{api}", "-m", "{sock}"}, {}, "", 0,
         {"Unable to unlink socket\n: Is a directory\n"}, 0, Leftover::directory},

        // Records the monitor refuses; each is followed by a good one to show
        // the next connection is still served.
        {"malformed_records",
         {"-Q", "-Q", "-C", "{api}", "-m", "{sock}"},
         {zprec::with_length(zprec::completed("abc"), 20).substr(0, 20), ok,
          zprec::with_length(zprec::state(9), 40).substr(0, 40), ok,
          zprec::with_length(zprec::completed("abc"), -1), ok,
          zprec::with_length(zprec::completed("abc"), 8).substr(0, 8), ok,
          zprec::with_length(zprec::completed("abc"), 0x7fffffff), ok,
          zprec::with_length(zprec::completed(big_name), 65537) + "x", ok,
          zprec::completed("abc").substr(0, 23) + "d", ok,
          zprec::state(9, "abc").substr(0, 43) + "d", ok,
          std::string("\x30\0", 2), ok},
         kCheck + ok1 + ok1 + ok1 + ok1 + ok1 + ok1 + ok1 + ok1 + ok1,
         kServing,
         {"Msg reading failed: Bad message\n", "Msg reading failed: Message too long\n",
          "Len reading failed: Bad message\n"}},
        {"largest_record_and_cut_record",
         {"-Q", "-Q", "-C", "{api}", "-m", "{sock}"},
         {zprec::completed(big_name), zprec::with_length(generic(9, 1, 42, 7, 8, 9, 10, "pkg"), 60).substr(0, 28)},
         kCheck + "Completed downloading " + big_name + "\nUnknown 42% 7 app:Enabled comm:Waiting 0 0 0 \n",
         kServing},
    };
}

class Zepprogress : public ::testing::TestWithParam<Row> {};

TEST_P(Zepprogress, Row)
{
    const Row &row = GetParam();
    testutil::TempDir dir;
    const std::string sock = row.path_length ? path_of_length(dir, row.path_length) : dir.file("mon");
    const std::string kept = "left by an earlier run";
    switch (row.leftover) {
    case Leftover::none:
        break;
    case Leftover::socket:
        close(testutil::unix_listen(sock));  // nobody listens on it any more
        break;
    case Leftover::file:
        std::ofstream(sock) << kept;
        break;
    case Leftover::directory:
        ASSERT_EQ(mkdir(sock.c_str(), 0755), 0);
        std::ofstream(sock + "/inside") << kept;
        break;
    }
    const std::string api = dir.file("api");
    zpagent::Agent agent(api, {kDownloading});
    ASSERT_TRUE(agent.listening());

    std::vector<std::string> argv{bin("zepprogress")};
    for (std::string arg : row.args) {
        replace_all(arg, "{sock}", sock);
        replace_all(arg, "{api}", api);
        argv.push_back(arg);
    }
    testutil::Subprocess tool(argv);
    if (row.status == kServing) {
        for (const auto &record : row.records)
            push(sock, record);
        struct stat st;
        ASSERT_EQ(stat(sock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_TRUE(tool.running()) << "while the agent reports Downloading the loop must keep serving";
        tool.signal(SIGTERM);
        EXPECT_EQ(tool.wait(), 128 + SIGTERM);
    } else {
        EXPECT_EQ(tool.wait(), row.status);
        if (row.leftover == Leftover::file)
            EXPECT_EQ(testutil::read_file(sock), kept) << "the file must be kept";
        else if (row.leftover == Leftover::directory)
            EXPECT_EQ(testutil::read_file(sock + "/inside"), kept) << "the folder must be kept";
        else
            EXPECT_NE(access(sock.c_str(), F_OK), 0) << "no monitor socket may be created";
    }
    std::string expected = row.out;
    replace_all(expected, "{usage}", usage());
    const std::string out = tool.out();
    EXPECT_EQ(out, expected) << "got      " << testutil::hex(out.substr(0, 200))
                             << "\nexpected " << testutil::hex(expected.substr(0, 200));
    const std::string err = tool.err();
    for (const auto &text : row.err_has) {
        EXPECT_NE(err.find(text), std::string::npos) << "stderr lacks \"" << text << "\":\n" << err;
    }
    if (row.err_has.empty()) {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Zepprogress, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs the monitor on a fresh path for the tests below, with an agent that
// keeps reporting Downloading.
struct Monitor {
    testutil::TempDir dir;
    std::string sock = dir.file("mon");
    std::string api = dir.file("api");
    zpagent::Agent agent{api, {kDownloading}};
    testutil::Subprocess tool{{bin("zepprogress"), "-C", api, "-m", sock}};

    std::string stop()
    {
        EXPECT_TRUE(tool.running());
        tool.signal(SIGTERM);
        tool.wait();
        return tool.out();
    }
};

// A record the agent writes in pieces is still printed whole.
TEST(ZepprogressMonitor, RecordInSeveralWritesIsPrintedWhole)
{
    Monitor m;
    const std::string record = zprec::completed("base-os");
    const int fd = testutil::unix_connect_retry(m.sock);
    ASSERT_GE(fd, 0);
    // Cut inside the length word, inside the kind word and inside the name.
    const size_t cuts[] = {0, 2, 10, 24, record.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(testutil::write_all(fd, record.data() + cuts[i], cuts[i + 1] - cuts[i]));
        std::this_thread::sleep_for(50ms);
    }
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(wait_closed(fd));
    close(fd);
    EXPECT_EQ(m.stop(), "Completed downloading base-os\n");
}

// A peer that connects and then stays mute, before or after its length word,
// is dropped after the connection time limit; the next one is served.
TEST(ZepprogressMonitor, MutePeerIsDroppedAndTheNextIsServed)
{
    Monitor m;
    const int mute = testutil::unix_connect_retry(m.sock);
    ASSERT_GE(mute, 0);
    const int stalled = testutil::unix_connect_retry(m.sock);
    ASSERT_GE(stalled, 0);
    const std::string head = zprec::completed("x").substr(0, 4);
    ASSERT_TRUE(testutil::write_all(stalled, head.data(), head.size()));

    push(m.sock, zprec::completed("after"));
    EXPECT_TRUE(wait_closed(mute, 1ms)) << "the mute connection is closed before the next is served";
    EXPECT_TRUE(wait_closed(stalled, 1ms));
    close(mute);
    close(stalled);
    EXPECT_EQ(m.stop(), "Completed downloading after\n");
    EXPECT_EQ(m.tool.err(), "Len reading failed: Connection timed out\nMsg reading failed: Connection timed out\n");
}

}  // namespace
