// Shared helpers for tests: temporary folders, child processes with captured
// output and a time bound, and raw Unix-socket ends written without the
// library so a test can fake a peer.
#ifndef TRZEP_TEST_UTIL_H
#define TRZEP_TEST_UTIL_H

#include <sys/types.h>

#include <chrono>
#include <string>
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

// Big-endian helpers for building expected frames.
void put_u32(std::string &out, uint32_t value);
void put_u16(std::string &out, uint16_t value);
void put_blob(std::string &out, const std::string &bytes);
// A whole frame: length word, type word, then `fields`.
std::string frame(uint32_t type, const std::string &fields);

// Hex dump "00 01 ff" for readable failure messages.
std::string hex(const std::string &bytes);

}  // namespace testutil

#endif
