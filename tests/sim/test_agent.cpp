// zep-agent-sim run as a real process over real sockets and pipes, driven
// with raw frames built here byte by byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using testutil::frame;
using testutil::hex;

using testutil::blob;
using testutil::u32;

// The plain answer frame: type 1000 and one 32-bit status. Its length word is 8, since the length
// counts the type word and the fields but not itself, and the whole frame is 12 bytes.
std::string status(uint32_t s) { return frame(1000, u32(s)); }

// Builds the greeting, frame type 10. The protocol name can be replaced so that a test can offer
// one the agent must refuse.
std::string hello(const std::string &app, const std::string &protocol = "TRZEP-EXTAPI-3")
{
    return frame(10, blob(protocol) + u32(3) + blob(app) + blob("1.00") +
                         blob("Trevanic Zepline Progress Monitor") + blob("1.01"));
}

// Everything up to the peer's end of the stream; "<no end>" appended when
// the stream stays open past the time bound.
std::string read_to_end(int fd)
{
    std::string out;
    char chunk[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The bound of five seconds applies to each wait, not to the whole read, so a peer that
        // keeps sending is read until it stops.
        if (poll(&p, 1, 5000) != 1)
            return out + "<no end>";
        // A read error ends the loop just as the end of the stream does; what had arrived by then
        // is returned.
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return out;
        out.append(chunk, size_t(n));
    }
}

// The whole expected answer to an accepted hello, compared byte by byte wherever a test connects
// with a name.
const std::string kHelloReply = frame(1010, blob("TRZEP-EXTAPI-3") + u32(3) + blob("zep-agent-sim"));

// One running simulator on sockets in a fresh folder.
class Sim {
public:
    // Extra arguments go after the fixed ones. The constructor returns without waiting for the
    // simulator's socket; connecting takes care of that by retrying.
    explicit Sim(std::vector<std::string> args = {})
    {
        std::vector<std::string> argv = {testutil::bin("zep-agent-sim"), "--api", api(), "--pipe-dir",
                                         dir_.path(), "--step-ms", "5"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = std::make_unique<testutil::Subprocess>(argv);
    }
    std::string api() const { return dir_.file("api"); }
    std::string file(const std::string &name) const { return dir_.file(name); }

    // A connection, greeted as `app` unless `app` is empty.
    int connect(const std::string &app = "tester")
    {
        // The process may not be listening yet when the first test step runs, hence the retry.
        const int fd = testutil::unix_connect_retry(api());
        EXPECT_GE(fd, 0) << proc_->err();
        // An empty name skips the greeting, which leaves a raw connection on which the test sends
        // its own hello or none.
        if (fd >= 0 && !app.empty()) {
            EXPECT_EQ(hex(ask(fd, hello(app))), hex(kHelloReply));
        }
        // The descriptor is recorded for the destructor to close. A failed connection is recorded
        // too, as a negative value that the destructor skips.
        fds_.push_back(fd);
        return fd;
    }

    // SIGTERM: the simulator must exit 0 and remove its socket.
    void stop()
    {
        // The order matters: the exit is awaited before the path is checked, as the socket file
        // may still be there while the process shuts down. lstat looks at the path itself without
        // following a link.
        proc_->signal(SIGTERM);
        EXPECT_EQ(proc_->wait(), 0) << proc_->err();
        struct stat st;
        EXPECT_NE(lstat(api().c_str(), &st), 0);
    }

    // Closes the recorded connections first; the members go afterwards, the process before its
    // folder.
    ~Sim()
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }

    // Reads one frame and returns it whole, length word included. A length word of 00 00 00 08
    // leads to eight more bytes and a result of twelve. If the stream ends early the result is
    // empty, which matches no frame.
    static std::string read_frame(int fd)
    {
        char word[4];
        if (!testutil::read_exact(fd, word, 4))
            return "";
        std::string out(word, 4);
        // Each byte goes through uint8_t first, because char may be signed and a byte of 0x80 or
        // more would otherwise spread its sign over the upper bits.
        const uint32_t length = uint32_t(uint8_t(word[0])) << 24 | uint32_t(uint8_t(word[1])) << 16 |
                                uint32_t(uint8_t(word[2])) << 8 | uint8_t(word[3]);
        std::string rest(length, '\0');
        if (!testutil::read_exact(fd, rest.data(), length))
            return "";
        return out + rest;
    }

    // Sends a request and takes the next frame on the connection as its answer, so it suits
    // exchanges in which nothing else is sent in between.
    static std::string ask(int fd, const std::string &request)
    {
        EXPECT_TRUE(testutil::write_all(fd, request.data(), request.size()));
        return read_frame(fd);
    }

private:
    // The folder is declared before the process, so it exists when the command line is built and
    // is destroyed after the process object.
    testutil::TempDir dir_;
    std::unique_ptr<testutil::Subprocess> proc_;
    std::vector<int> fds_;
};

TEST(AgentSimHello, AcceptsWithHelloReplyOrStatus11AndReadsAHelloSentInPieces)
{
    Sim sim;
    const int fd = testutil::unix_connect_retry(sim.api());
    ASSERT_GE(fd, 0);
    const std::string h = hello("zepprogress");
    // Three bytes are less than the length word, so the agent cannot even know the size of the
    // frame yet and has to keep what it has.
    ASSERT_TRUE(testutil::write_all(fd, h.data(), 3));
    // The pause gives the agent time to read the first piece by itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(hex(Sim::ask(fd, h.substr(3))), hex(kHelloReply));
    close(fd);

    // A second simulator accepts the same hello with a bare status of 11 in place of the hello
    // reply. The connection is opened ungreeted because connect would expect the reply.
    Sim by_status({"--accept-hello", "status"});
    const int fd2 = by_status.connect("");
    EXPECT_EQ(hex(Sim::ask(fd2, hello("zepprogress"))), hex(status(11)));
    sim.stop();
    by_status.stop();
}

TEST(AgentSimHello, RefusesEachWayThenAcceptsAfterTheCount)
{
    // Each way of refusing is paired with all the bytes the client may see before the connection
    // ends; for "close" there are none.
    struct Case {
        const char *how;
        std::string answer;
    } cases[] = {
        {"status", status(0)},
        {"protocol", frame(1010, blob("TRZEP-EXTAPI-2") + u32(3) + blob("zep-agent-sim"))},
        {"close", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Sim sim({"--refuse-hello", c.how, "--refuse-count", "2"});
        // The refusal count is 2, so both of these attempts must be refused, each on a connection
        // of its own.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = sim.connect("");
            const std::string h = hello("app");
            ASSERT_TRUE(testutil::write_all(fd, h.data(), h.size()));
            // The refusal (if any) and then the end of the connection.
            EXPECT_EQ(hex(read_to_end(fd)), hex(c.answer));
        }
        // No check is needed here, since connect itself compares the answer with the accepting
        // reply.
        sim.connect("app");  // the third hello is accepted
        sim.stop();
    }
}

// The default simulator refuses by itself when the protocol name differs: status 0, then the end
// of the connection, the same answer as a refusal asked for with "status".
TEST(AgentSimHello, AClientNamingAnotherProtocolIsRefused)
{
    Sim sim;
    const int fd = sim.connect("");
    const std::string h = hello("app", "TRZEP-EXTAPI-2");
    ASSERT_TRUE(testutil::write_all(fd, h.data(), h.size()));
    EXPECT_EQ(hex(read_to_end(fd)), hex(status(0)));
    sim.stop();
}

// Turns each character into four bytes in host order, the layout of wchar_t on Linux, with no
// terminator. "up" becomes eight bytes.
std::string wide(const std::string &ascii)
{
    std::string out;
    for (unsigned char c : ascii) {
        const uint32_t ch = c;
        out.append(reinterpret_cast<const char *>(&ch), 4);
    }
    return out;
}

// All rows share one connection and run in order, and later rows rely on earlier ones: the
// subscription makes "abc" known, the two locks get ids 1 and 2, unlocking id 1 works once, and
// the second acknowledgement returns 0. Inserting or moving a row can change the answers after it.
TEST(AgentSimRequests, RepliesToTheByte)
{
    Sim sim({"--download-dir", "/dl", "--message", "hello there", "--config", "color=blue"});
    const int fd = sim.connect();
    // The statistics request exactly as the client library puts it on the wire.
    const std::string commstate("\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0c" "zepcommstate", 24);
    // Frames written out as literals need their size given, because they contain NUL bytes. "abc"
    // stands in a literal of its own since its letters are hex digits and would be read as part of
    // the escape before them. The length 0x14 is 20: four bytes of type, four of text length and
    // the twelve of "zepcommstate".
    struct Row {
        const char *what;
        std::string request, reply;
    } rows[] = {
        {"comm state before a check", commstate, frame(1103, u32(14))},
        {"unknown statistic", frame(92, blob("nosuch")), status(5)},
        {"subscribe", std::string("\x00\x00\x00\x0f\x00\x00\x00\x1e\x00\x00\x00\x03" "abc\x00\x00\x00\x00", 19),
         std::string("\x00\x00\x00\x08\x00\x00\x03\xe8\x00\x00\x00\x00", 12)},
        {"subscriptions", frame(92, blob("zepsubscriptions")), frame(1103, u32(1))},
        {"latest version before a download", frame(52, blob("abc")), frame(1052, u32(0))},
        {"latest version of an unknown channel", frame(52, blob("xyz")), status(5)},
        {"subscribe without its value", frame(30, blob("abc")), status(31)},
        {"first lock", frame(72, blob("abc") + u32(1) + u32(0)), frame(1072, u32(1))},
        {"second lock", frame(72, blob("abc") + u32(1) + u32(0)), frame(1072, u32(2))},
        {"unlock", frame(73, u32(1)), status(0)},
        {"unlock again", frame(73, u32(1)), status(5)},
        {"set variable", frame(61, u32(7) + u32(3) + blob("mode") + blob("fast")), status(0)},
        {"get variable", frame(60, u32(7) + blob("mode")), frame(1060, u32(3) + blob("fast"))},
        {"get unknown variable", frame(60, u32(8) + blob("mode")), status(5)},
        {"set installation status", frame(90, blob("abc") + u32(2) + u32(4) + u32(5) + blob("")), status(0)},
        {"get installation status", frame(91, blob("abc") + u32(2)), frame(1091, u32(4) + u32(5) + blob(""))},
        {"configuration int", frame(93, blob("checkinterval")), frame(1101, u32(3600))},
        {"configuration int of a text", frame(93, blob("color")), status(31)},
        {"configuration string", frame(94, blob("color")), frame(1102, blob("blue"))},
        {"configuration string2", frame(96, blob("color")), frame(1105, blob("blue"))},
        {"location", frame(55, blob("abc") + u32(2)), frame(1055, blob("/dl/abc/2"))},
        {"wide location", frame(53, blob("abc") + u32(2)), frame(1053, blob(wide("/dl/abc/2")))},
        {"queue upstream", frame(100, blob("up") + u32(1) + u32(2) + blob("data")), frame(1100, u32(1))},
        {"queue upstream wide", frame(102, blob(wide("up")) + u32(1) + u32(2) + blob("data")), frame(1100, u32(2))},
        {"cancel upstream", frame(101, u32(2)), status(0)},
        {"available updates before a download", frame(95, ""), frame(1104, blob(""))},
        {"pending messages", frame(111, ""), frame(1111, blob("1 hello there\n"))},
        {"message by id", frame(112, blob("1")), frame(1112, blob("hello there"))},
        {"ack", frame(113, blob("1")), frame(1113, u32(1))},
        {"ack again", frame(113, blob("1")), frame(1113, u32(0))},
        {"debug level", frame(2070, u32(5)), frame(2070, u32(5))},
        {"debug level out of range", frame(2070, u32(100)), status(31)},
        {"unknown request", frame(1200, ""), status(1)},
    };
    // A wrong answer does not stop the loop, so one run reports every row that differs.
    for (const auto &row : rows)
        EXPECT_EQ(hex(Sim::ask(fd, row.request)), hex(row.reply)) << row.what;
    sim.stop();
}

TEST(AgentSimRequests, AMalformedFrameClosesOnlyItsClient)
{
    Sim sim;
    const int good = sim.connect();
    const int bad = sim.connect();
    // The length word says 2, too short even for the four-byte type that every frame starts with.
    const std::string garbage("\x00\x00\x00\x02\xff\xff", 6);
    ASSERT_TRUE(testutil::write_all(bad, garbage.data(), garbage.size()));
    // The bad client gets no answer, just the end of its connection. Waiting for that end also
    // makes sure the agent has dropped it before the clients are counted.
    EXPECT_EQ(read_to_end(bad), "");
    // The count of 1 shows that the other connection still works and that the dropped one is no
    // longer counted.
    EXPECT_EQ(hex(Sim::ask(good, frame(92, blob("zepclients")))), hex(frame(1103, u32(1))));
    sim.stop();
}

// A record as the monitor reads it: 32-bit words in host order at fixed
// offsets, then the NUL-terminated name.
void put_host(std::string &rec, size_t offset, int32_t v) { std::memcpy(&rec[offset], &v, 4); }

// Builds a state record: a 40-byte head, then the name and its NUL. An empty name still adds the
// NUL, so the shortest record is 41 bytes, and "alpha" gives 46. The words at offsets 4 and 36
// stay zero.
std::string state_record(int32_t seq, int32_t percent, int32_t comm, int32_t position, int32_t channels,
                         const std::string &name = "")
{
    std::string rec(40, '\0');
    rec += name + '\0';
    // The size goes in after the name has been appended, because it covers the whole record.
    put_host(rec, 0, int32_t(rec.size()));
    put_host(rec, 8, 3);
    put_host(rec, 12, seq);
    put_host(rec, 16, percent);
    put_host(rec, 20, 1);  // Enabled
    put_host(rec, 24, comm);
    put_host(rec, 28, position);
    put_host(rec, 32, channels);
    return rec;
}

// The record for a finished channel has a shorter head of 20 bytes and the kind 1 at offset 8,
// where a state record has 3. It carries no sequence number; the word at offset 12 stays zero.
std::string completed_record(const std::string &name)
{
    std::string rec(20, '\0');
    rec += name + '\0';
    put_host(rec, 0, int32_t(rec.size()));
    put_host(rec, 8, 1);
    return rec;
}

// Accepts `count` connections on `listener` and returns what each carried.
std::vector<std::string> collect(int listener, size_t count)
{
    // Each record comes on a connection of its own, and the end of that connection marks the end
    // of the record. If ten seconds pass without a connection the list is returned short, so
    // callers compare its size first.
    std::vector<std::string> records;
    while (records.size() < count) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            break;
        const int fd = accept(listener, nullptr, nullptr);
        records.push_back(testutil::read_all(fd, 5s));
        close(fd);
    }
    return records;
}

TEST(AgentSimCheck, PushesTheRecordSequenceAndEndsInItsFinalState)
{
    struct Case {
        const char *what;
        // A completed record uses up a sequence number without carrying it, so with two steps per
        // channel the state records are numbered 1, 2, 3, then 5, 6, then 8. The position is 1 for
        // alpha and 2 for beta, and 0 outside a download.
        std::vector<std::string> args, channels, records;
        uint32_t final_state;
    } cases[] = {
        {"two channels",
         {"--download-steps", "2"},
         {"alpha", "beta"},
         {state_record(1, 0, 5, 0, 2), state_record(2, 50, 6, 1, 2, "alpha"),
          state_record(3, 100, 6, 1, 2, "alpha"), completed_record("alpha"),
          state_record(5, 50, 6, 2, 2, "beta"), state_record(6, 100, 6, 2, 2, "beta"),
          completed_record("beta"), state_record(8, 100, 12, 0, 2)},
         12},
        {"nothing subscribed", {}, {}, {state_record(1, 0, 5, 0, 0), state_record(2, 0, 11, 0, 0)}, 11},
        {"failing check",
         {"--fail-check"},
         {"alpha"},
         {state_record(1, 0, 5, 0, 1), state_record(2, 0, 13, 0, 1)},
         13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir mon;
        // The listener exists before the simulator starts, so the first record finds someone to
        // connect to.
        const int listener = testutil::unix_listen(mon.file("monitor"));
        ASSERT_GE(listener, 0);
        std::vector<std::string> args = {"--monitor", mon.file("monitor")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Sim sim(args);
        const int fd = sim.connect();
        // Subscriptions come before the check is started, since the channel count in the very
        // first record already includes them.
        for (const auto &ch : c.channels)
            ASSERT_EQ(hex(Sim::ask(fd, frame(30, blob(ch) + u32(0)))), hex(status(0)));
        // The answer to this request confirms the start of the check; the records that follow show
        // its progress.
        ASSERT_EQ(hex(Sim::ask(fd, frame(21, ""))), hex(status(0)));

        const auto records = collect(listener, c.records.size());
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(hex(records[i]), hex(c.records[i])) << "record " << i;
        // The state is asked for after the last record has been received, and must agree with the
        // state that record gave.
        EXPECT_EQ(hex(Sim::ask(fd, frame(92, blob("zepcommstate")))), hex(frame(1103, u32(c.final_state))));
        close(listener);
        sim.stop();
    }
}

TEST(AgentSimNotify, WritesProgressUpdateAndVariableFramesIntoTheClientsPipe)
{
    // With a single download step the one progress frame of the download already says 100 percent.
    Sim sim({"--download-steps", "1"});
    const int fd = sim.connect("notified");
    // Three registrations on one connection: progress, updates of "alpha", and variable changes of
    // channel 7. Their notifications all go into the same pipe, in the order the events happen.
    ASSERT_EQ(hex(Sim::ask(fd, frame(80, u32(0)))), hex(status(0)));
    ASSERT_EQ(hex(Sim::ask(fd, frame(40, blob("alpha")))), hex(status(0)));
    ASSERT_EQ(hex(Sim::ask(fd, frame(62, u32(7)))), hex(status(0)));

    // The pipe exists once the registration is answered; read it as the client does.
    const int pipe = open(sim.file("zep_fifo_notified").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening with O_NONBLOCK does not wait for a writer, so a missing pipe or a missing writer
    // shows up as a test failure instead of a hang.
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(hex(Sim::ask(fd, frame(61, u32(7) + u32(0) + blob("mode") + blob("fast")))), hex(status(0)));
    // The same value is set again: the request succeeds but must not produce a second
    // notification.
    ASSERT_EQ(hex(Sim::ask(fd, frame(61, u32(7) + u32(0) + blob("mode") + blob("fast")))), hex(status(0)));
    ASSERT_EQ(hex(Sim::ask(fd, frame(30, blob("alpha") + u32(0)))), hex(status(0)));
    ASSERT_EQ(hex(Sim::ask(fd, frame(21, ""))), hex(status(0)));

    // The order is part of the test: the variable change, progress in state 5, the download at 100
    // percent in state 6, the update of alpha to version 1, the frame for the finished channel,
    // and progress in state 12.
    const std::string expected = frame(2060, u32(7))  // only the first set changed the variable
                                 + frame(2020, u32(0) + u32(5) + u32(0)) + frame(2020, u32(100) + u32(6) + u32(1)) +
                                 frame(2010, blob("alpha") + u32(1)) + frame(2021, u32(7) + blob("alpha")) +
                                 frame(2020, u32(100) + u32(12) + u32(0));
    // The buffer has the exact expected size, so a surplus frame would stay in the pipe and be
    // caught by the read to the end below.
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(testutil::read_exact(pipe, got.data(), got.size()));
    EXPECT_EQ(hex(got), hex(expected));

    // The client gone, the agent closes its end: the reader sees the end of the pipe.
    close(fd);
    EXPECT_EQ(read_to_end(pipe), "");
    close(pipe);
    sim.stop();
}

TEST(AgentSimCommandLine, BadOptionsAndUnusableSocketsExitWith2)
{
    testutil::TempDir dir;
    const std::string regular = dir.file("plain");
    std::ofstream(regular) << "keep me";
    // The cases cover an unknown option, a missing value, bad values, a surplus argument, a socket
    // path in a folder that does not exist, a path taken by a regular file, and a path of 121
    // characters, longer than the 108 bytes a Unix socket address holds on Linux.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--step-ms"},
        {"--step-ms", "soon"},
        {"--refuse-hello", "sometimes"},
        {"--download-steps", "0"},
        {"--config", "novalue"},
        {"--api", dir.file("api"), "extra"},
        {"--api", dir.file("missing/api")},
        {"--api", regular},
        {"--api", "/" + std::string(120, 'x')},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv = {testutil::bin("zep-agent-sim")};
        argv.insert(argv.end(), args.begin(), args.end());
        // The time bound matters if a bad command line is accepted, because the simulator would
        // then go on running as a server.
        const auto r = testutil::run(argv, {}, 10s);
        EXPECT_EQ(r.status, 2) << args[0];
        // Finding the prefix at position 0 means the message starts with the program's name.
        EXPECT_EQ(r.err.rfind("zep-agent-sim: ", 0), 0u) << r.err;
    }
    // The refused socket path named an existing file, whose contents must survive; a simulator
    // that cleared the path before binding would destroy them.
    std::ifstream in(regular);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

    const auto help = testutil::run({testutil::bin("zep-agent-sim"), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  -h, --help"), std::string::npos) << help.out;
    // The short form must print exactly the same text to standard output and nothing to standard
    // error.
    const auto short_help = testutil::run({testutil::bin("zep-agent-sim"), "-h"});
    EXPECT_EQ(short_help.status, 0) << short_help.err;
    EXPECT_EQ(short_help.out, help.out);
    EXPECT_EQ(short_help.err, "");
    // A new option is not noticed by this list; it has to be added here to have its help text
    // checked.
    for (const char *opt : {"--api", "--monitor", "--pipe-dir", "--download-dir", "--refuse-hello",
                            "--refuse-count", "--accept-hello", "--step-ms", "--connect-steps",
                            "--download-steps", "--fail-check", "--comm-state", "--config", "--message",
                            "--log", "--help", "--version"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
}

}  // namespace
