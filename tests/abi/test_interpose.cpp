// The shared library's calls of its own functions stay inside it: this
// program defines functions under the names of exported library functions
// (xstrdup is a common name), and the library must never call them, while
// the exported names still reach the library's own functions from outside.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "trzep/trzep.h"

namespace {
std::atomic<int> own_xstrdup_calls{0};
std::atomic<int> own_malloc_calls{0};
std::atomic<int> own_calloc_calls{0};
}  // namespace

// This program's own functions under the library's names, with its
// signatures. They work, so a library that reached them would still run
// and only the counts would show it.
extern "C" char *xstrdup(const char *text)
{
    ++own_xstrdup_calls;
    return strdup(text);
}

extern "C" void *trl_malloc(uint64_t size)
{
    ++own_malloc_calls;
    return std::malloc(size);
}

extern "C" void *trl_calloc(uint64_t count, uint64_t size)
{
    ++own_calloc_calls;
    return std::calloc(count, size);
}

namespace {

constexpr int kWaitMs = 10000;

// A one-connection agent that accepts the client's hello (a status reply
// with status 11) and then waits for the client to hang up.
class HelloPeer {
public:
    explicit HelloPeer(const std::string &path) : path_(path)
    {
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listen_fd_, 4) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~HelloPeer()
    {
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ >= 0)
            close(listen_fd_);
        unlink(path_.c_str());
    }
    HelloPeer(const HelloPeer &) = delete;
    HelloPeer &operator=(const HelloPeer &) = delete;

    bool listening() const { return thread_.joinable(); }
    // A whole hello arrived (and was answered, unless the answer failed).
    bool greeted() const { return greeted_.load(); }

private:
    static bool wait_readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, kWaitMs) == 1;
    }
    static bool read_exact(int fd, uint8_t *data, size_t length)
    {
        while (length > 0) {
            if (!wait_readable(fd))
                return false;
            const ssize_t got = read(fd, data, length);
            if (got <= 0)
                return false;
            data += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }
    // One connection only: the socket is closed once it is served, so a
    // client's further attempts are refused rather than left waiting.
    void serve()
    {
        const int fd = wait_readable(listen_fd_) ? accept(listen_fd_, nullptr, nullptr) : -1;
        close(listen_fd_);
        listen_fd_ = -1;
        if (fd < 0)
            return;
        uint8_t word[4];
        if (read_exact(fd, word, 4)) {
            const uint32_t length = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) |
                                    (uint32_t{word[2]} << 8) | word[3];
            std::string hello(length, '\0');
            if (length < 4096 &&
                read_exact(fd, reinterpret_cast<uint8_t *>(hello.data()), length)) {
                // Set before the answer: the client may return at once.
                greeted_ = true;
                static const uint8_t accept_reply[] = {0, 0, 0, 8, 0, 0, 0x03, 0xe8, 0, 0, 0, 11};
                if (write(fd, accept_reply, sizeof accept_reply) !=
                    static_cast<ssize_t>(sizeof accept_reply))
                    greeted_ = false;
                uint8_t rest[64];
                while (wait_readable(fd) && read(fd, rest, sizeof rest) > 0) {
                }
            }
        }
        close(fd);
    }

    std::string path_;
    int listen_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> greeted_{false};
};

class OwnFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trzep-interpose-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        own_xstrdup_calls = 0;
        own_malloc_calls = 0;
        own_calloc_calls = 0;
    }
    void TearDown() override { rmdir(dir_.c_str()); }
    std::string dir_;
};

TEST_F(OwnFunctions, ThisProgramsDefinitionsAreWhatTheDynamicLinkerOffers)
{
    // Without this the test below would prove nothing: these are the
    // definitions that calls through the symbol table would reach.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "xstrdup"), reinterpret_cast<void *>(&xstrdup));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "trl_calloc"), reinterpret_cast<void *>(&trl_calloc));
}

TEST_F(OwnFunctions, InitializeAndLogoffNeverCallThem)
{
    const std::string api = dir_ + "/api.sock";
    HelloPeer peer(api);
    ASSERT_TRUE(peer.listening());
    const int32_t socket_transport = 0;
    ASSERT_EQ(TRZEP_SetConfigOption("use_transport_trhub", &socket_transport,
                                    sizeof socket_transport),
              1);
    ASSERT_EQ(TRZEP_SetConfigOption("api_socket", api.c_str(), api.size()), 1);
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(TRZEP_Initialize("interposer", "1.0", "own xstrdup", "1.01", &handle), TRZEP_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(peer.greeted());
    EXPECT_EQ(TRZEP_Logoff(handle), TRZEP_OK);
    EXPECT_EQ(own_xstrdup_calls.load(), 0);
    EXPECT_EQ(own_malloc_calls.load(), 0);
    EXPECT_EQ(own_calloc_calls.load(), 0);
}

TEST_F(OwnFunctions, TheExportedNameStillReachesTheLibrarysFunction)
{
    const std::string soname = "libtrzep.so." + std::to_string(TRZEP_VERSION_MAJOR);
    void *library = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    auto *library_xstrdup = reinterpret_cast<char *(*)(const char *)>(dlsym(library, "xstrdup"));
    ASSERT_NE(library_xstrdup, nullptr);
    EXPECT_NE(reinterpret_cast<void *>(library_xstrdup), reinterpret_cast<void *>(&xstrdup));
    char *copy = library_xstrdup("copied by the library");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "copied by the library");
    std::free(copy);
    EXPECT_EQ(own_xstrdup_calls.load(), 0);
    dlclose(library);
}

}  // namespace
