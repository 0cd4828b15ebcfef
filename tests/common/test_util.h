// Shared helpers for tests: temporary folders, child processes with captured
// output and a time bound, and raw Unix-socket ends written without the
// library so a test can fake a peer.
#ifndef TRZEP_TEST_UTIL_H
#define TRZEP_TEST_UTIL_H

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// Path of a built program: bin("zepprogress") -> <build>/bin/zepprogress.
std::string bin(const std::string &name);

// A fresh folder under /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A fresh folder that holds the named pipes of trl_fifo (instead of the
// agent's run directory) while this object lives.
class FifoDir {
public:
    FifoDir();
    ~FifoDir();
    FifoDir(const FifoDir &) = delete;
    FifoDir &operator=(const FifoDir &) = delete;
    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    // Where trl_fifo puts the pipe of application `name`.
    std::string pipe_path(const std::string &name) const { return dir_.file("zep_fifo_" + name); }

private:
    TempDir dir_;
};

// Raises the soft descriptor limit as far as the hard limit allows, for the
// life of the object, and tells whether descriptors 0 to `highest` can now
// be open together. A test that needs more skips with reason().
class DescriptorLimit {
public:
    explicit DescriptorLimit(int highest);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    bool enough() const { return enough_; }
    const std::string &reason() const { return reason_; }

private:
    rlimit saved_{};
    bool restore_ = false;
    bool enough_ = false;
    std::string reason_;
};

// The user and group that run_unprivileged's children run as: 65534
// (nobody) when this process is root, this process's own otherwise.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Hands `path` to the unprivileged user (a no-op unless this process is
// root), so that run_unprivileged's children may write in it.
void give_to_unprivileged(const std::string &path);

// Runs `body` in a forked child which, when this process is root, first
// gives up root for unprivileged_uid() and unprivileged_gid() without any
// supplementary group. `body` returns "" when its checks passed, or what
// failed. Returns the same text, or why the child did not report (killed
// after `limit`, crashed, could not drop its privileges). Fork before this
// process starts threads of its own: only the calling thread lives on in
// the child.
std::string run_unprivileged(const std::function<std::string()> &body,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A child process whose stdout and stderr go to files; killed (SIGKILL) on
// destruction if still running.
class Subprocess {
public:
    // `env` entries are "NAME=value" added to (or replacing in) the parent's.
    explicit Subprocess(const std::vector<std::string> &argv,
                        const std::vector<std::string> &env = {});
    ~Subprocess();
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to `limit`; returns the exit status, 128 + signal for a
    // signalled child, or -1 if it is still running after the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void signal(int sig);
    bool running();
    std::string out() const;  // what it has written to stdout so far
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_path_, err_path_;
    TempDir dir_;
};

struct RunResult {
    int status;       // as Subprocess::wait
    std::string out;
    std::string err;
};

// Runs a program to its end (or kills it after `limit`).
RunResult run(const std::vector<std::string> &argv,
              const std::vector<std::string> &env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Polls until `path` exists; false after `limit`.
bool wait_for_path(const std::string &path,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// Raw Unix stream socket ends. Return a descriptor or -1.
int unix_listen(const std::string &path, int backlog = 16);
int unix_connect(const std::string &path);
// Polls connect() until the socket answers; -1 after `limit`.
int unix_connect_retry(const std::string &path,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes all bytes (MSG_NOSIGNAL on sockets); false on failure.
bool write_all(int fd, const void *data, size_t length);
// Reads exactly `length` bytes within `limit`; false on EOF, error or time-out.
bool read_exact(int fd, void *data, size_t length,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
// Reads until EOF or `limit`; returns what arrived.
std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

// Big-endian helpers for building expected frames.
void put_u32(std::string &out, uint32_t value);
void put_u16(std::string &out, uint16_t value);
void put_blob(std::string &out, const std::string &bytes);
// The same as whole strings: a 32-bit word, a blob (length word, bytes).
std::string u32(uint32_t value);
std::string blob(const std::string &bytes);
// A whole frame: length word, type word, then `fields`.
std::string frame(uint32_t type, const std::string &fields);

// `name` as a test-name suffix: letters and digits kept, anything else '_'.
std::string identifier(const std::string &name);

// Hex dump "00 01 ff" for readable failure messages.
std::string hex(const std::string &bytes);

// One exchange of a ScriptedPeer: read exactly expect.size() bytes, then
// write each piece of `reply` in turn (a short pause between pieces), then
// close the connection when `close` is set.
struct PeerStep {
    std::string expect;
    std::vector<std::string> reply;
    bool close = false;
};

// A fake agent on a Unix socket: a thread that accepts connections one after
// another and runs one script (a list of steps) on each. After a script that
// does not close, it waits for the client to hang up. Every wait is bounded.
class ScriptedPeer {
public:
    ScriptedPeer(const std::string &path, std::vector<std::vector<PeerStep>> scripts);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    // Waits until the steps of every script have run (the last connection
    // may still be open); false after `limit`.
    bool wait_done(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Bytes read by each step, in order over all connections.
    std::vector<std::string> received() const;
    int connections() const { return accepted_.load(); }

private:
    void serve();
    bool run_script(int fd, const std::vector<PeerStep> &script);
    void wait_hangup(int fd);

    std::string path_;
    std::vector<std::vector<PeerStep>> scripts_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace testutil

#endif
