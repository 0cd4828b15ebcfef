#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/trl_fifo_private.h"
#include "test_util.h"
#include "trzep/trl_fifo.h"

namespace {

const std::string kRunDirectory = "/var/opt/trevanic/trzep//run";
const std::string kDefaultPrefix = "/var/opt/trevanic/trzep//run/zep_fifo_";

// A name no other test run uses at the same time.
std::string unique_name(const std::string &what)
{
    static int counter = 0;
    return "trzep-test-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

bool is_fifo(const std::string &path, struct stat *info = nullptr)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (info != nullptr)
        *info = st;
    return S_ISFIFO(st.st_mode);
}

bool descriptor_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

void write_text(const char *path, const std::string &text, std::string *failure)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        *failure = std::string(path) + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
}

// Gives this process a mount namespace of its own (inside a user namespace
// of its own when it is not root) with an empty tmpfs over /var/opt, so the
// agent's run directory made in it is seen by nobody else and vanishes with
// the process. Returns "" once done, or why it could not be done.
std::string make_private_run_directory()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    std::string failure;
    if (uid != 0) {  // keep the same ids inside
        write_text("/proc/self/setgroups", "deny", &failure);
        write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1",
                   &failure);
        write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1",
                   &failure);
        if (!failure.empty())
            return failure;
    }
    // Private first: a mount under a shared one would reach the machine's.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    const char *over = std::filesystem::is_directory("/var/opt") ? "/var/opt" : "/var";
    if (mount("trzep-test", over, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return std::string("tmpfs on ") + over + ": " + std::strerror(errno);
    std::error_code error;
    std::filesystem::create_directories(kRunDirectory, error);
    if (error)
        return kRunDirectory + ": " + error.message();
    return "";
}

// Tests of the agent's own run directory make it in a private mount
// namespace, never on the machine; the namespace is entered once, by the
// process's only thread.
class DefaultDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::string failure = make_private_run_directory();
        if (!failure.empty())
            GTEST_SKIP() << "no private mount namespace for the run directory: " << failure;
        ASSERT_TRUE(std::filesystem::is_directory(kRunDirectory));
    }
    void TearDown() override
    {
        for (const auto &path : made_)
            unlink(path.c_str());
    }
    std::string made(const std::string &name)
    {
        made_.push_back(kDefaultPrefix + name);
        return made_.back();
    }

private:
    std::vector<std::string> made_;
};

// What the machine's run directory looks like: missing, or its folder's
// change time (every entry made or removed in it moves that).
std::string run_directory_state()
{
    struct stat st {};
    if (stat(kRunDirectory.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The tests of the default directory, run by a child process of this
// binary, neither make the machine's run directory nor make or remove
// anything in it. Run in a process that never entered the namespace.
TEST(Fifo, DefaultDirectoryTestsLeaveTheMachineAlone)
{
    const std::string before = run_directory_state();
    const testutil::RunResult run =
        testutil::run({testutil::bin("test_support_fifo"), "--gtest_filter=DefaultDirectory.*"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    EXPECT_EQ(run_directory_state(), before);
}

TEST(Fifo, RecordLayout)
{
    static_assert(offsetof(trl_fifo, path) == 0);
    static_assert(sizeof(trl_fifo::path) == 256);
    static_assert(offsetof(trl_fifo, fd) == 256 && sizeof(trl_fifo::fd) == 4);
}

TEST_F(DefaultDirectory, CreateMakesThePipeAtTheExactPathOpenForReadAndWrite)
{
    const std::string name = unique_name("create");
    const std::string path = made(name);
    const mode_t mask = umask(022);
    trl_fifo *fifo = trl_fifo_create(name.c_str());
    umask(mask);
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(std::string(fifo->path), "/var/opt/trevanic/trzep//run/zep_fifo_" + name);

    struct stat st {};
    ASSERT_TRUE(is_fifo(path, &st));
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // 0777 less the mask
    ASSERT_GT(fifo->fd, 0);
    EXPECT_EQ(fcntl(fifo->fd, F_GETFL) & O_ACCMODE, O_RDWR);

    // Read and write on one descriptor: the pipe carries its own bytes.
    EXPECT_EQ(trl_fifo_write(fifo, "abc\0d", 5), 5);
    char got[8] = {};
    EXPECT_EQ(trl_fifo_read(fifo, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), std::string("abc\0d", 5));
    trl_fifo_close(fifo);
    EXPECT_TRUE(is_fifo(path));  // closing never removes the pipe
}

TEST_F(DefaultDirectory, CreateOnAnExistingPipeOpensItWithoutMakingANewOne)
{
    const std::string name = unique_name("again");
    const std::string path = made(name);
    trl_fifo *first = trl_fifo_create(name.c_str());
    ASSERT_NE(first, nullptr);
    struct stat before {};
    ASSERT_TRUE(is_fifo(path, &before));

    trl_fifo *second = trl_fifo_create(name.c_str());
    ASSERT_NE(second, nullptr);
    struct stat after {};
    ASSERT_TRUE(is_fifo(path, &after));
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_GT(second->fd, 0);

    // Same pipe: what one record writes, the other reads.
    EXPECT_EQ(trl_fifo_write(first, "xy", 2), 2);
    char got[4] = {};
    EXPECT_EQ(trl_fifo_read(second, got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "xy");
    trl_fifo_close(first);
    trl_fifo_close(second);
}

TEST_F(DefaultDirectory, LongNameIsCutTo255Characters)
{
    // Unique in its first characters, which survive the cut: runs at the same
    // time in the shared run directory do not meet.
    std::string name = unique_name("long");
    name.resize(300, 'n');
    const std::string expected = (kDefaultPrefix + name).substr(0, 255);
    // No pipe of that name exists: the open fails, and a created one gets
    // the cut path.
    EXPECT_EQ(trl_fifo_open_read(name.c_str()), nullptr);

    made(name.substr(0, 255 - kDefaultPrefix.size()));
    trl_fifo *fifo = trl_fifo_create(name.c_str());
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(std::strlen(fifo->path), 255u);
    EXPECT_EQ(std::string(fifo->path), expected);
    EXPECT_TRUE(is_fifo(expected));
    trl_fifo_close(fifo);
}

TEST_F(DefaultDirectory, OpenReadOfAMissingPipeGivesNone)
{
    const std::string name = unique_name("missing");
    errno = 0;
    EXPECT_EQ(trl_fifo_open_read(name.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(is_fifo(kDefaultPrefix + name));
    EXPECT_EQ(trl_fifo_open_read(nullptr), nullptr);
    EXPECT_EQ(trl_fifo_create(nullptr), nullptr);
}

// The seam other tests use: pipes in a folder of the test's own.
class OwnDirectory : public ::testing::Test {
protected:
    std::string pipe_path(const std::string &name) const { return dir_.pipe_path(name); }
    testutil::FifoDir dir_;
};

TEST_F(OwnDirectory, DirectoryCanBeMovedAndRestored)
{
    trl_fifo *fifo = trl_fifo_create("app");
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(std::string(fifo->path), pipe_path("app"));
    EXPECT_TRUE(is_fifo(pipe_path("app")));
    trl_fifo_close(fifo);

    trl_fifo_set_directory(nullptr);
    char path[256];
    EXPECT_EQ(trl_fifo_format_path(path, sizeof path, "app"),
              static_cast<int>(kDefaultPrefix.size() + 3));
    EXPECT_STREQ(path, "/var/opt/trevanic/trzep//run/zep_fifo_app");
}

TEST_F(OwnDirectory, CreateFailsWhereNoPipeCanBeMade)
{
    trl_fifo_set_directory(dir_.file("no-such-folder").c_str());
    EXPECT_EQ(trl_fifo_create("app"), nullptr);
}

TEST_F(OwnDirectory, ReaderOpensOnceAWriterArrivesAndSeesEndOfFile)
{
    const std::string path = pipe_path("reader");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

    std::atomic<trl_fifo *> reader{nullptr};
    std::atomic<bool> open_returned{false};
    std::thread opener([&] {
        reader = trl_fifo_open_read("reader");
        open_returned = true;
    });
    // The open blocks until a writer comes; a raw descriptor plays the agent.
    // A non-blocking writer's open succeeds only once the reader is there.
    int writer = -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer < 0 && std::chrono::steady_clock::now() < limit) {
        writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (writer < 0)
        close(open(path.c_str(), O_RDWR));  // free the opener before failing
    opener.join();
    ASSERT_GE(writer, 0) << "the reader never opened the pipe";
    fcntl(writer, F_SETFL, 0);
    ASSERT_TRUE(open_returned.load());
    trl_fifo *fifo = reader.load();
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(std::string(fifo->path), path);
    EXPECT_EQ(fcntl(fifo->fd, F_GETFL) & O_ACCMODE, O_RDONLY);

    const std::string frame = testutil::frame(2000, std::string("\x00\x00\x00\x01", 4));
    ASSERT_TRUE(testutil::write_all(writer, frame.data(), frame.size()));
    char got[1024];
    ASSERT_EQ(trl_fifo_read(fifo, got, sizeof got), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(testutil::hex(std::string(got, frame.size())), testutil::hex(frame));

    close(writer);  // last writer gone: end of file
    EXPECT_EQ(trl_fifo_read(fifo, got, sizeof got), 0);
    trl_fifo_close(fifo);
}

TEST_F(OwnDirectory, WritesOfOneRecordReachAReaderOfTheSameName)
{
    trl_fifo *agent = trl_fifo_create("both");
    ASSERT_NE(agent, nullptr);
    trl_fifo *client = trl_fifo_open_read("both");  // the agent's end is a writer
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(trl_fifo_write(agent, "\x01\x02\x03", 3), 3);
    unsigned char got[3] = {};
    EXPECT_EQ(trl_fifo_read(client, got, sizeof got), 3);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[2], 3);
    trl_fifo_close(agent);
    EXPECT_EQ(trl_fifo_read(client, got, sizeof got), 0);
    trl_fifo_close(client);

    EXPECT_EQ(trl_fifo_read(nullptr, got, 1), -1);
    EXPECT_EQ(trl_fifo_write(nullptr, got, 1), -1);
    trl_fifo_close(nullptr);
}

// With standard input closed, an open lands on descriptor 0, which a record
// cannot hold ("0 means none"): it is given back rather than leaked.
TEST_F(OwnDirectory, DescriptorZeroIsNeverKept)
{
    trl_fifo *agent = trl_fifo_create("zero");
    ASSERT_NE(agent, nullptr);
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);

    trl_fifo *reader = trl_fifo_open_read("zero");
    const bool zero_left_open = descriptor_open(0);
    trl_fifo *again = trl_fifo_create("zero");
    const bool zero_left_open_by_create = descriptor_open(0);

    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_EQ(reader, nullptr);
    EXPECT_FALSE(zero_left_open);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fd, -1);
    EXPECT_FALSE(zero_left_open_by_create);
    trl_fifo_close(again);
    trl_fifo_close(agent);
}

}  // namespace
