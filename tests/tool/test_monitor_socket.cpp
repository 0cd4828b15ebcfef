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

TEST(MonitorSocket, LeftoverFileOrSocketIsReplaced)
{
    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    std::ofstream(path) << "left over";
    expect_listening(path);
    // The socket file of a run that was killed, nobody listening on it.
    expect_listening(path);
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
