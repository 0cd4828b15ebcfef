// Setting up the monitor socket: path limits, the file left at the path, and
// the message and error number of each failed step.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_util.h"
#include "tool/zp_monitor.h"

namespace {

struct Opened {
    int result;
    std::string out, err;
};

Opened open_socket(const std::string &path)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = open_monitor_socket(path.c_str());
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

std::string path_of_length(const testutil::TempDir &dir, size_t length)
{
    std::string path = dir.file("m");
    return path + std::string(length - path.size(), 'x');
}

// Opens the socket, checks it listens with mode 0666 whatever the umask, and
// closes it.
void expect_listening(const std::string &path)
{
    const mode_t saved = umask(077);
    const Opened o = open_socket(path);
    umask(saved);
    ASSERT_GE(o.result, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    const int peer = testutil::unix_connect(path);
    EXPECT_GE(peer, 0) << "socket does not listen";
    close(peer);
    close(o.result);
}

TEST(MonitorSocket, PathOf107BytesIsTakenAndLongerIsRefusedSilently)
{
    testutil::TempDir dir;
    expect_listening(path_of_length(dir, 107));
    for (size_t length : {108, 109, 300}) {
        const std::string path = path_of_length(dir, length);
        const Opened o = open_socket(path);
        EXPECT_EQ(o.result, -36) << length;
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

TEST(MonitorSocket, LeftoverSocketIsReplaced)
{
    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    close(testutil::unix_listen(path));
    expect_listening(path);
    // The socket file of a run that was killed, nobody listening on it.
    expect_listening(path);
}

// Only a socket is taken for a leftover: anything else at the path is kept
// and reported as a removal that failed.
TEST(MonitorSocket, AnythingButASocketIsKept)
{
    struct Case {
        const char *name;
        bool (*make)(const std::string &path);
        int result;
        const char *err;
    };
    const Case cases[] = {
        {"regular file",
         [](const std::string &p) { return static_cast<bool>(std::ofstream(p) << "keep me"); },
         -ENOTSOCK, "Unable to unlink socket\n: Socket operation on non-socket\n"},
        {"named pipe", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, -ENOTSOCK,
         "Unable to unlink socket\n: Socket operation on non-socket\n"},
        {"symbolic link to a socket",
         [](const std::string &p) {
             close(testutil::unix_listen(p + ".real"));
             return symlink((p + ".real").c_str(), p.c_str()) == 0;
         },
         -ENOTSOCK, "Unable to unlink socket\n: Socket operation on non-socket\n"},
        {"empty directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; },
         -EISDIR, "Unable to unlink socket\n: Is a directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        const std::string path = dir.file("mon");
        ASSERT_TRUE(c.make(path));
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const Opened o = open_socket(path);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << "removed";
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST(MonitorSocket, FailedStepsPrintTheirMessageAndReturnTheErrorNumber)
{
    testutil::TempDir dir;
    const Opened missing_dir = open_socket(dir.file("no/such/dir/mon"));
    EXPECT_EQ(missing_dir.result, -ENOENT);
    EXPECT_EQ(missing_dir.out, "Bind failed\n");
    EXPECT_EQ(missing_dir.err, "");

    // A path that names a directory is not removed.
    const std::string busy = dir.file("busy");
    ASSERT_EQ(mkdir(busy.c_str(), 0755), 0);
    std::ofstream(busy + "/inside") << "x";
    const Opened directory = open_socket(busy);
    EXPECT_EQ(directory.result, -EISDIR);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(directory.err, "Unable to unlink socket\n: Is a directory\n");
    EXPECT_EQ(access((busy + "/inside").c_str(), F_OK), 0);
}

// Runs in the death test's child: no descriptor is left for the socket.
[[noreturn]] void open_without_descriptors(const std::string &path)
{
    dup2(2, 1);  // console lines where the death test sees them
    const int lowest_free = dup(0);
    close(lowest_free);
    const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    setrlimit(RLIMIT_NOFILE, &limit);
    const int result = open_monitor_socket(path.c_str());
    std::fflush(stdout);
    std::_Exit(-result);
}

TEST(MonitorSocketDeathTest, NoDescriptorLeftForTheSocket)
{
    testutil::TempDir dir;
    EXPECT_EXIT(open_without_descriptors(dir.file("mon")), ::testing::ExitedWithCode(EMFILE),
                "^Unable to allocate socket\n$");
}

}  // namespace
