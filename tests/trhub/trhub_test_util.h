// Helpers for the management-agent tests. The library is loaded by name, so a
// scenario that binds it runs in a child process of the test binary with the
// stand-in's folder on the loader path: the child is the same executable,
// started with TRZEP_TRHUB_SCENARIO naming the scenario, which it runs
// (before any test) and exits with the scenario's result.
#ifndef TRZEP_TESTS_TRHUB_TEST_UTIL_H
#define TRZEP_TESTS_TRHUB_TEST_UTIL_H

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/zep_log.h"
#include "test_util.h"

namespace trhub_test {

using scenario = std::function<int()>;

// Runs the scenario named in the environment, if any, and exits, before the
// first test (once every static object of the library is constructed).
// Call from a namespace-scope initializer.
inline int run_scenario_if_asked(const std::map<std::string, scenario> &scenarios)
{
    const char *name = std::getenv("TRZEP_TRHUB_SCENARIO");
    if (name == nullptr)
        return 0;
    struct runner : ::testing::Environment {
        explicit runner(scenario run) : run_(std::move(run)) {}
        void SetUp() override
        {
            // The library log on standard error, from the level asked for (default 1).
            zep_log_open(nullptr, nullptr);
            const char *level = std::getenv("TRZEP_TRHUB_LOG_LEVEL");
            log_level = level != nullptr ? std::atoi(level) : 1;
            const int status = run_ ? run_() : 99;
            std::fflush(stdout);
            std::fflush(stderr);
            std::exit(status);
        }
        scenario run_;
    };
    auto it = scenarios.find(name);
    ::testing::AddGlobalTestEnvironment(new runner(it != scenarios.end() ? it->second : scenario{}));
    return 1;
}

inline std::string self_path()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

inline std::string standin_dir() { return TRZEP_STANDIN_DIR; }
inline std::string standin_missing_dir() { return std::string(TRZEP_STANDIN_DIR) + "-missing"; }

// Runs `name` in a child with `library_dir` alone on the loader path.
inline testutil::RunResult run_scenario(const std::string &name, const std::string &library_dir,
                                        std::vector<std::string> env = {})
{
    env.push_back("TRZEP_TRHUB_SCENARIO=" + name);
    env.push_back("LD_LIBRARY_PATH=" + library_dir);
    testutil::RunResult r = testutil::run({self_path()}, env, std::chrono::seconds(30));
    // What the test runner prints before the scenario starts is not its report.
    const std::string start = "[----------] Global test environment set-up.\n";
    const size_t at = r.out.find(start);
    if (at != std::string::npos)
        r.out.erase(0, at + start.size());
    return r;
}

// The log text without the time stamps that open its lines (also where a
// line without a newline runs into the next).
inline std::string log_text(const std::string &err)
{
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ");
    return std::regex_replace(err, stamp, "");
}

// The entry points after TRHUBGetApiVersion, in the order of their lookup.
inline const std::vector<std::string> &entry_names()
{
    static const std::vector<std::string> names = {
        "TRHUBInitialize", "TRHUBRegisterModule", "TRHUBInitMessagePump", "TRHUBGetMessageID",
        "TRHUBUnregisterModule", "TRHUBUninitialize", "TRHUBGetMessagePump",
        "TRHUBProcessMessagePump", "QrvInitialize", "QrvCreatePolicyOID", "QrvRegisterOID",
        "QrvGetFirstChange", "QrvGetNextChange", "QrvGetPolicy", "QrvGetOID", "QrvGetPolicyInt",
        "QrvGetStringUTF8", "QrvSetPolicyStringUTF8", "QrvGetInt", "QrvGetTableDimensions",
        "QrvGetCellInt", "QrvSetPolicyInt", "QrvGetCellStringUTF8", "QrvClose",
        "QrvCreatePolicyVar", "TRHUBGetSender", "TRHUBCreateMessage", "TRHUBSetMessageData",
        "TRHUBPostMessage", "TRHUBGetMessageDataSize", "TRHUBGetMessageDataBuffer",
        "TRHUBDeleteMessage", "TRHUBSetResponseData", "TRHUBGetResponseDataSize",
        "TRHUBGetResponseDataBuffer", "TRHUBSendMessage", "QrvInsertRow", "QrvSetCellStringUTF8",
        "QrvSetCellInt", "QrvSetPolicy", "QrvRemoveRow"};
    return names;
}

// The log of a binding that found the library of the right version and
// looked up every entry.
inline std::string lookup_log()
{
    std::string log = "MMM Looking for symbol TRHUBGetApiVersion\n";
    for (const std::string &name : entry_names())
        if (name != "TRHUBGetMessagePump" && name != "TRHUBProcessMessagePump")
            log += "MMM Looking for symbol " + name + "\n";
    return log;
}

// True while libtrhubapi.so is loaded in this process.
inline bool library_loaded()
{
    void *handle = dlopen("libtrhubapi.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// A scripted update agent on a Unix socket: serves one connection at a time,
// answering the n-th request frame of a connection with the n-th reply (the
// last one again when the script is shorter), and keeps what it received. A
// new connection starts the script afresh, as a real agent greets every
// connection: an initialization that retries (its first hello answered too
// late, say) is answered as the first one was.
class scripted_agent {
public:
    scripted_agent(const std::string &path, std::vector<std::string> replies)
        : path_(path), replies_(std::move(replies)), listener_(testutil::unix_listen(path))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_agent() { stop(); }
    scripted_agent(const scripted_agent &) = delete;
    scripted_agent &operator=(const scripted_agent &) = delete;

    // Closes the listener and any connection, and removes the socket.
    void stop()
    {
        if (!thread_.joinable())
            return;
        shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
            if (client_ >= 0)
                shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(lock_);
        return requests_;
    }
    int connections() const
    {
        std::lock_guard lock(lock_);
        return connections_;
    }

private:
    void serve()
    {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            {
                std::lock_guard lock(lock_);
                if (stopping_) {
                    close(fd);
                    return;
                }
                client_ = fd;
                ++connections_;
            }
            answer(fd);
            std::lock_guard lock(lock_);
            client_ = -1;
            close(fd);
        }
    }
    void answer(int fd)
    {
        for (size_t answered = 0;; ++answered) {
            std::string head(4, '\0');
            if (!testutil::read_exact(fd, head.data(), 4, std::chrono::seconds(30)))
                return;
            const auto *p = reinterpret_cast<const unsigned char *>(head.data());
            const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
            std::string rest(length, '\0');
            if (length > (1u << 20) || !testutil::read_exact(fd, rest.data(), length))
                return;
            std::string reply;
            {
                std::lock_guard lock(lock_);
                requests_.push_back(head + rest);
                if (!replies_.empty())
                    reply = replies_[std::min(answered, replies_.size() - 1)];
            }
            testutil::write_all(fd, reply.data(), reply.size());
        }
    }

    std::string path_;
    std::vector<std::string> replies_;
    int listener_;
    mutable std::mutex lock_;
    bool stopping_ = false;
    int client_ = -1;
    int connections_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

using testutil::blob;
using testutil::u32;

// The hello of a client named `app` (version "1.00", description "test",
// api "1.01"), and an agent's accepting reply.
inline std::string hello(const std::string &app)
{
    return testutil::frame(10, blob("TRZEP-EXTAPI-3") + u32(3) + blob(app) + blob("1.00") +
                                   blob("test") + blob("1.01"));
}
inline std::string hello_reply()
{
    return testutil::frame(1010, blob("TRZEP-EXTAPI-3") + u32(3) + blob("scripted"));
}

// Lines of `log` that begin with one of `prefixes`, in their order.
inline std::vector<std::string> lines_starting(const std::string &log,
                                               const std::vector<std::string> &prefixes)
{
    std::vector<std::string> picked;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const std::string &prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                picked.push_back(line);
                break;
            }
        start = end + 1;
    }
    return picked;
}

}  // namespace trhub_test

#endif
