/*
 * Runs the trl_socket functions against a real Unix-domain listener, with both ends in one
 * process. The Peer fixture makes a fresh folder and listener for each test; a test connects
 * through trl_socket_connect, takes the other end with accept_one() when it needs it, and checks
 * the bytes, errno and descriptor counts that result. Connecting before accepting works on a
 * single thread because the kernel queues the connection on the listener. Waits go through
 * readable(), so a missing event ends in a failed check and not a hang.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "test_util.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_socket.h"

namespace {

using namespace std::chrono_literals;

// The count includes "." and "..", and the descriptor opendir() itself holds. These extras are the
// same in every call, so only the difference between two calls means anything.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

// On a listener this means a connection is waiting. A hangup also makes poll() return 1, so a true
// result can mean end of stream and not data.
bool readable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1;
}

// A raw listening peer in a fresh folder; accept() is bounded in time.
class Peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.file("agent.sock");
        listener_ = testutil::unix_listen(path_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override
    {
        if (accepted_ >= 0)
            close(accepted_);
        close(listener_);
    }
    // Call it once per test: TearDown closes just the descriptor held in accepted_.
    int accept_one()
    {
        if (!readable(listener_, 5000))
            return -1;
        accepted_ = accept(listener_, nullptr, nullptr);
        return accepted_;
    }
    // A path of exactly `length` bytes inside the folder.
    std::string path_of_length(size_t length) const
    {
        std::string path = dir_.path() + "/";
        // `length` must be at least the folder path plus its slash, or the unsigned subtraction
        // wraps. With a 20-byte prefix, 107 gives 87 times 's'.
        path += std::string(length - path.size(), 's');
        return path;
    }

    testutil::TempDir dir_;
    std::string path_;
    int listener_ = -1;
    int accepted_ = -1;
};

struct SocketClose {
    void operator()(trl_socket *connection) const { trl_socket_close(connection); }
};
using Socket = std::unique_ptr<trl_socket, SocketClose>;

struct BufferFree {
    void operator()(trl_buffer *buffer) const { trl_buffer_free(buffer); }
};
using Buffer = std::unique_ptr<trl_buffer, BufferFree>;

// A null data pointer is mapped to an empty string because std::string may not be built from null.
std::string unread(const trl_buffer *buffer)
{
    const uint8_t *data = trl_buffer_data(buffer);
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char *>(data),
                                         trl_buffer_length(buffer));
}

TEST_F(Peer, ConnectGivesARecordOfTheRightShape)
{
    int marker = 0;
    Socket connection(trl_socket_connect(path_.c_str(), &marker, 0));
    ASSERT_NE(connection, nullptr) << std::strerror(errno);
    // Accepting proves that the connection reached this listener, not merely that a record came
    // back.
    EXPECT_GE(accept_one(), 0);
    EXPECT_GE(connection->fd, 0);
    EXPECT_EQ(connection->user_data, &marker);
    EXPECT_EQ(connection->unlink_path, nullptr);
    EXPECT_EQ(trl_buffer_valid(connection->in), 1);
    EXPECT_EQ(trl_buffer_valid(connection->out), 1);
    EXPECT_EQ(trl_buffer_length(connection->in), 0u);
    EXPECT_EQ(fcntl(connection->fd, F_GETFL) & O_NONBLOCK, 0);

    // The last argument selects the mode: 0 above left O_NONBLOCK clear, 1 must set it. This
    // second connection stays in the listener's queue, never accepted.
    Socket nonblocking(trl_socket_connect(path_.c_str(), nullptr, 1));
    ASSERT_NE(nonblocking, nullptr) << std::strerror(errno);
    EXPECT_NE(fcntl(nonblocking->fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Peer, SendWritesTheFrameInOneGo)
{
    Socket connection(trl_socket_connect(path_.c_str(), nullptr, 0));
    ASSERT_NE(connection, nullptr);
    const int peer = accept_one();
    ASSERT_GE(peer, 0);
    // The explicit length 4 keeps the leading zero bytes, which a plain C string would end at.
    // 0x0c is the 12 letters of the word, so the payload is 16 bytes and the frame adds 8, giving
    // 24.
    const std::string frame = testutil::frame(92, std::string("\0\0\0\x0c", 4) + "zepcommstate");
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(trl_socket_send(connection.get(), frame.data(), frame.size()), 1);
    EXPECT_EQ(trl_socket_send(connection.get(), "", 0), 1) << "zero bytes written is the count";
    std::string got(24, '\0');
    ASSERT_TRUE(testutil::read_exact(peer, got.data(), got.size()));
    EXPECT_EQ(testutil::hex(got), testutil::hex(frame));
}

TEST_F(Peer, ReceiveAppendsWhatArrived)
{
    Socket connection(trl_socket_connect(path_.c_str(), nullptr, 0));
    ASSERT_NE(connection, nullptr);
    const int peer = accept_one();
    ASSERT_GE(peer, 0);
    Buffer reply(trl_buffer_new());
    // Existing content shows that receive appends: "old" is 6f 6c 64 in the expected dump,
    // followed by the 8 bytes the peer wrote.
    trl_buffer_append_string(reply.get(), "old");
    ASSERT_TRUE(testutil::write_all(peer, "\0\0\0\x04\0\0\x03\xe8", 8));
    ASSERT_TRUE(readable(connection->fd, 5000));
    EXPECT_EQ(trl_socket_receive(connection.get(), reply.get()), 1);
    EXPECT_EQ(testutil::hex(unread(reply.get())), "6f 6c 64 00 00 00 04 00 00 03 e8");
    EXPECT_EQ(trl_buffer_length(connection->in), 0u) << "the record's own buffers stay unused";
}

TEST_F(Peer, LargeReplyArrivesOverSeveralReceives)
{
    Socket connection(trl_socket_connect(path_.c_str(), nullptr, 0));
    ASSERT_NE(connection, nullptr);
    const int peer = accept_one();
    ASSERT_GE(peer, 0);
    std::string sent;
    // The pattern repeats only after 251 bytes, and 16384 is no multiple of 251, so a lost,
    // doubled or swapped chunk shows up in the comparison.
    for (int i = 0; i < 40000; ++i)
        sent.push_back(static_cast<char>(i * 31 % 251));
    // The whole write finishes before the first receive, so the socket buffers have to hold all
    // 40000 bytes; a much larger size could block here.
    ASSERT_TRUE(testutil::write_all(peer, sent.data(), sent.size()));
    Buffer reply(trl_buffer_new());
    int receives = 0;
    while (trl_buffer_length(reply.get()) < sent.size() && readable(connection->fd, 5000)) {
        const uint64_t before = trl_buffer_length(reply.get());
        ASSERT_EQ(trl_socket_receive(connection.get(), reply.get()), 1);
        // One receive adds at most 16384 bytes. Two give 32768, still short of 40000, hence at
        // least three receives below.
        EXPECT_LE(trl_buffer_length(reply.get()) - before, 16384u);
        ++receives;
    }
    EXPECT_EQ(unread(reply.get()), sent);
    EXPECT_GE(receives, 3);
}

TEST_F(Peer, InvalidBufferLeavesTheBytesQueued)
{
    Socket connection(trl_socket_connect(path_.c_str(), nullptr, 0));
    ASSERT_NE(connection, nullptr);
    const int peer = accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(testutil::write_all(peer, "kept", 4));
    ASSERT_TRUE(readable(connection->fd, 5000));
    // A zeroed buffer counts as invalid. Both refusals must come before anything is read from the
    // socket, or "kept" would be gone when the valid buffer asks for it.
    trl_buffer dead{};
    EXPECT_EQ(trl_socket_receive(connection.get(), &dead), 0);
    EXPECT_EQ(trl_socket_receive(connection.get(), nullptr), 0);
    Buffer reply(trl_buffer_new());
    EXPECT_EQ(trl_socket_receive(connection.get(), reply.get()), 1);
    EXPECT_EQ(unread(reply.get()), "kept");
}

TEST_F(Peer, PeerGoneGivesZeroWithoutSigpipe)
{
    // Default disposition: a SIGPIPE would end this test program.
    struct sigaction previous {};
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &fatal, &previous), 0);

    Socket connection(trl_socket_connect(path_.c_str(), nullptr, 0));
    ASSERT_NE(connection, nullptr);
    ASSERT_GE(accept_one(), 0);
    close(accepted_);
    // Resetting it stops TearDown from closing the number a second time, when it might already
    // belong to another descriptor.
    accepted_ = -1;

    Buffer reply(trl_buffer_new());
    trl_buffer_append_string(reply.get(), "before");
    // The peer's close wakes poll() with no data queued; the receive then sees end of stream,
    // returns 0 and leaves "before" untouched.
    ASSERT_TRUE(readable(connection->fd, 5000));
    EXPECT_EQ(trl_socket_receive(connection.get(), reply.get()), 0);
    EXPECT_EQ(unread(reply.get()), "before");

    errno = 0;
    EXPECT_EQ(trl_socket_send(connection.get(), "ping", 4), 0);
    EXPECT_EQ(errno, EPIPE);
    // A repeated send must fail just as quietly as the first.
    EXPECT_EQ(trl_socket_send(connection.get(), "ping", 4), 0);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(Peer, PathOf107BytesIsUsedWhole)
{
    // Linux gives a Unix socket path 108 bytes including the final zero, so 107 is the longest
    // that fits with its terminator.
    const std::string path = path_of_length(107);
    const int listener = testutil::unix_listen(path);
    ASSERT_GE(listener, 0);
    Socket connection(trl_socket_connect(path.c_str(), nullptr, 0));
    EXPECT_NE(connection, nullptr) << std::strerror(errno);
    EXPECT_TRUE(readable(listener, 5000));
    close(listener);
}

// A longer path must not be cut and connected to the socket its first 107
// bytes happen to name.
TEST_F(Peer, LongerPathIsRefusedNotCut)
{
    const std::string prefix = path_of_length(107);
    // This listener sits exactly where a cut path would lead, so a wrong connection would succeed
    // and be noticed.
    const int listener = testutil::unix_listen(prefix);
    ASSERT_GE(listener, 0);
    // Tries 108, 109 and 207 bytes. 108 is the edge case: the characters alone fill the field and
    // leave no room for the terminator.
    for (size_t extra : {1u, 2u, 100u}) {
        SCOPED_TRACE("length " + std::to_string(107 + extra));
        const std::string longer = prefix + std::string(extra, 'x');
        const int before = open_descriptors();
        errno = 0;
        EXPECT_EQ(trl_socket_connect(longer.c_str(), nullptr, 0), nullptr);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(open_descriptors(), before);
    }
    EXPECT_FALSE(readable(listener, 200)) << "nobody may reach the cut path";
    close(listener);

    errno = 0;
    EXPECT_EQ(trl_socket_connect("", nullptr, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // errno still holds ENOENT from the call before, so seeing EINVAL shows that this call set it.
    EXPECT_EQ(trl_socket_connect(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Peer, NobodyListeningGivesNullAndNoDescriptor)
{
    const std::string stale = dir_.file("stale.sock");
    close(testutil::unix_listen(stale));  // the file stays, nothing listens
    struct Case {
        std::string path;
        int error;
    };
    // The two errors tell apart a path with no file and a socket file without a listener. Both
    // must come back at once in either mode, with no descriptor left open.
    const Case cases[] = {{dir_.file("absent.sock"), ENOENT}, {stale, ECONNREFUSED}};
    for (const Case &c : cases) {
        for (int nonblocking : {0, 1}) {
            SCOPED_TRACE(c.path + (nonblocking ? " non-blocking" : ""));
            const int before = open_descriptors();
            errno = 0;
            EXPECT_EQ(trl_socket_connect(c.path.c_str(), nullptr, nonblocking), nullptr);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

TEST_F(Peer, CloseRemovesOnlyTheFileItWasGiven)
{
    const std::string marker = dir_.file("monitor.sock");
    std::ofstream(marker) << "x";
    trl_socket *connection = trl_socket_connect(path_.c_str(), nullptr, 0);
    ASSERT_NE(connection, nullptr);
    // Connect leaves unlink_path null, so a caller that wants a file removed on close sets it
    // afterwards, here to a heap copy of the path.
    connection->unlink_path = xstrdup(marker.c_str());
    trl_socket_close(connection);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    // Counted after the first close, so the comparison covers just the second connection. The
    // listener's own socket file must survive, since that record names no file to remove.
    const int before = open_descriptors();
    connection = trl_socket_connect(path_.c_str(), nullptr, 0);
    ASSERT_NE(connection, nullptr);
    trl_socket_close(connection);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(access(path_.c_str(), F_OK), 0) << "no unlink path: nothing removed";
    trl_socket_close(nullptr);
}

}  // namespace
