// Helpers shared by the client tests: a capture of the library log, the
// protocol's frames as bytes, and a reset of the process-wide settings.
#ifndef TRZEP_TESTS_CLIENT_FIXTURE_H
#define TRZEP_TESTS_CLIENT_FIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "client/zep_notify.h"
#include "client/zep_request.h"
#include "test_util.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"
#include "trzep/trzep.h"

namespace clienttest {

// Sends the library log (every level) to a file for the life of the object.
class LogCapture {
public:
    LogCapture() : path_(dir_.file("zep.log"))
    {
        TRZEP_SetConfigOption("log_file", path_.c_str(), path_.size());
        TRZEP_SetConfigOption("debug_level", "0", 1);
    }
    ~LogCapture()
    {
        zep_log_close();
        hlog = nullptr;  // silent again, as before any destination was chosen
        log_level = 3;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The log's text with its "%.24s: " time stamps removed.
    std::string text() const
    {
        static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ");
        return std::regex_replace(testutil::read_file(path_), stamp, "");
    }

    // The raw bytes of the log file.
    std::string raw() const { return testutil::read_file(path_); }

private:
    testutil::TempDir dir_;
    std::string path_;
};

using testutil::blob;
using testutil::u32;

inline std::string status_frame(uint32_t status) { return testutil::frame(1000, u32(status)); }

inline std::string hello_reply(const std::string &id = "TRZEP-EXTAPI-3")
{
    return testutil::frame(1010, blob(id) + u32(3) + blob("zep-agent"));
}

// The hello the library sends for these four texts.
inline std::string hello_request(const std::string &name, const std::string &version,
                                 const std::string &description, const std::string &api)
{
    return testutil::frame(10, blob("TRZEP-EXTAPI-3") + u32(3) + blob(name) + blob(version) +
                                   blob(description) + blob(api));
}

inline std::string tool_hello(const std::string &name = "zepprogress")
{
    return hello_request(name, "1.00", "Trevanic Zepline Progress Monitor", "1.01");
}

// A buffer holding `bytes`; caller frees with trl_buffer_free.
inline trl_buffer *buffer_of(const std::string &bytes)
{
    trl_buffer *b = trl_buffer_new();
    trl_buffer_append(b, bytes.data(), bytes.size());
    return b;
}

// Forgets every option set by a test.
inline void reset_settings()
{
    std::free(config_api_socket);
    std::free(config_zep_socket);
    std::free(config_notify_dir);
    config_api_socket = nullptr;
    config_zep_socket = nullptr;
    config_notify_dir = nullptr;
    use_trhub_transport = -1;
}

// A test's handle and scratch folder: the handle, when one was opened, is
// logged off at the end of the test, the log is left closed and every option
// set by the test is forgotten. `Base` is ::testing::Test or a
// ::testing::TestWithParam.
template <class Base>
class HandleTest : public Base {
protected:
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        reset_settings();
    }

    testutil::TempDir dir;
    TRZEP_HANDLE handle = nullptr;
};

// A stand-in for an operation of the next layer: the statistics request
// under the handle's lock, from clearing `status` to reading the slot.
// Returns the value, or -1.
inline int32_t statistics_operation(zep_context *ctx)
{
    zep_context_lock guard(ctx);
    ctx->status = 0;
    trl_buffer *reply = trl_buffer_new();
    int32_t value = -1;
    if (zep_request(ctx, reply, 92, PACK_BLOB, "zepcommstate", 12, PACK_END) &&
        zep_dispatch_reply(ctx, reply) && ctx->status == 0)
        value = ctx->result_int;
    trl_buffer_free(reply);
    return value;
}

inline std::string statistics_request() { return testutil::frame(92, blob("zepcommstate")); }

inline std::string statistics_reply(uint32_t value)
{
    return testutil::frame(1103, u32(value)) + status_frame(0);
}

// The agent's end of a handle's notification pipe.
class PipeWriter {
public:
    // Makes the pipe (mode 0666) at `path` unless it exists.
    explicit PipeWriter(std::string path) : path_(std::move(path)) { mkfifo(path_.c_str(), 0666); }
    ~PipeWriter() { hang_up(); }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    // Opens the pipe for writing once the client has it open for reading.
    bool connect(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while ((fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // One write: it reaches the reader as one chunk when it is read whole.
    bool write(const std::string &bytes)
    {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void hang_up()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// What the callbacks saw, from the notification thread.
struct Notification {
    std::string kind;
    int32_t a = 0, b = 0, c = 0;
    std::string text;  // "<null>" for none
    bool operator==(const Notification &) const = default;
};

class Recorder {
public:
    void add(Notification n)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(std::move(n));
        changed_.notify_all();
    }
    // Waits until at least `count` calls were seen; false after `limit`.
    bool wait_for(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return seen_.size() >= count; });
    }
    std::vector<Notification> seen()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }

    static void on_update(const char *name, int32_t value, void *self)
    {
        static_cast<Recorder *>(self)->add({"update", value, 0, 0, name ? name : "<null>"});
    }
    static void on_variable(int32_t value, void *self)
    {
        static_cast<Recorder *>(self)->add({"variable", value, 0, 0, "<null>"});
    }
    static void on_progress(int32_t a, int32_t b, int32_t c, const char *text, void *self)
    {
        static_cast<Recorder *>(self)->add({"progress", a, b, c, text ? text : "<null>"});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> seen_;
};

// Registers all three callbacks the way the registration operations do
// (under the handle's lock) and starts the notification thread.
inline void register_all(zep_context *ctx, Recorder *recorder)
{
    {
        zep_context_lock guard(ctx);
        ctx->update_callback = Recorder::on_update;
        ctx->update_user_data = recorder;
        ctx->variable_callback = Recorder::on_variable;
        ctx->variable_user_data = recorder;
        ctx->progress_callback = Recorder::on_progress;
        ctx->progress_user_data = recorder;
    }
    zep_notify_start(ctx);
}

}  // namespace clienttest

#endif
