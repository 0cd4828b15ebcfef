/*
 * Gives the tests their surroundings: temporary directories, child processes with captured output,
 * bodies run without root, Unix sockets, big-endian frames and a scripted agent. ScriptedPeer ties
 * the socket helpers together: its constructor listens, then its thread accepts one connection per
 * script, reads with read_exact and answers with write_all. That thread and the test share the
 * received requests under a mutex, plus the done_ and stop_ flags. Helpers that take a time limit
 * turn it into one steady-clock deadline, so retries after a signal or a partial read do not
 * extend it.
 */
#include "test_util.h"

#include "support/trl_fifo_private.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace testutil {

std::string bin(const std::string &name) { return std::string(TRZEP_BIN_DIR) + "/" + name; }

namespace {

// A cross build's programs run under the emulator given at configure time
// (words separated by '|'): a built program is started through it.
std::vector<std::string> with_emulator(const std::vector<std::string> &argv)
{
    const std::string emulator = TRZEP_TEST_EMULATOR;
    const std::string built = std::string(TRZEP_BIN_DIR) + "/";
    if (emulator.empty() || argv.empty() || argv[0].compare(0, built.size(), built) != 0)
        return argv;
    std::vector<std::string> out;
    // With "emu|-a" the first pass takes "emu" and moves start to 4; the second finds no bar,
    // takes "-a" and ends. There the count computed from npos is huge, and substr cuts it to what
    // is left.
    for (size_t start = 0;;) {
        const size_t bar = emulator.find('|', start);
        out.push_back(emulator.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace

TempDir::TempDir()
{
    char templ[] = "/tmp/trzep-test-XXXXXX";
    const char *made = mkdtemp(templ);
    if (made == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = made;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

FifoDir::FifoDir() { trl_fifo_set_directory(dir_.path().c_str()); }

// The setting is withdrawn in the destructor's body, which runs before the directory member is
// removed, so it does not go on naming a deleted path.
FifoDir::~FifoDir() { trl_fifo_set_directory(nullptr); }

namespace {

constexpr uid_t kNobody = 65534;

// Everything the child writes to `fd` before it ends, up to `deadline`.
std::string read_report(int fd, std::chrono::steady_clock::time_point deadline, bool *ended)
{
    std::string text;
    *ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return text;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return text;
        char chunk[512];
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        // Only a read of 0, when every write end is closed, counts as the child having ended.
        // Errors and timeouts leave the flag false, and the caller then kills the child.
        if (count <= 0) {
            *ended = count == 0;
            return text;
        }
        text.append(chunk, static_cast<size_t>(count));
    }
}

}  // namespace

DescriptorLimit::DescriptorLimit(int highest)
{
    // The limit is one above the highest usable descriptor: number 1023 needs a limit of 1024.
    const rlim_t needed = static_cast<rlim_t>(highest) + 1;
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
        reason_ = std::string("getrlimit: ") + std::strerror(errno);
        return;
    }
    if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur < saved_.rlim_max) {
        // Raising the soft limit as far as the hard one needs no privilege. restore_ records
        // whether it worked, so the destructor undoes just a change made here.
        const rlimit raised{saved_.rlim_max, saved_.rlim_max};
        restore_ = setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    enough_ = now.rlim_cur == RLIM_INFINITY || now.rlim_cur >= needed;
    if (!enough_)
        reason_ = "needs descriptors up to " + std::to_string(highest) +
                  ", and the descriptor limit is " + std::to_string(now.rlim_cur) +
                  " even raised to its hard limit (ulimit -Hn)";
}

DescriptorLimit::~DescriptorLimit()
{
    if (restore_)
        setrlimit(RLIMIT_NOFILE, &saved_);
}

uid_t unprivileged_uid() { return geteuid() == 0 ? kNobody : geteuid(); }
gid_t unprivileged_gid() { return geteuid() == 0 ? kNobody : getegid(); }

void give_to_unprivileged(const std::string &path)
{
    if (geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0) {
        std::perror("chown");
        std::abort();
    }
}

// Runs body in a forked child and returns its failure text; empty means success. Body works on a
// copy of this process's memory, so variables it changes stay unchanged in the caller, and the
// text has to carry the result.
std::string run_unprivileged(const std::function<std::string()> &body,
                             std::chrono::milliseconds limit)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        close(report[0]);
        std::string failure;
        // The groups must be dropped before the user id, since setuid gives up the right to change
        // them. A process that is not root skips the drop and goes on to run body.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            failure = std::string("dropping root: ") + std::strerror(errno);
        else if (geteuid() == 0)
            failure = "still root after setuid";
        else
            failure = body();
        write_all(report[1], failure.data(), failure.size());
        // _exit skips the exit handlers and the unflushed stdio buffers copied from the parent.
        _exit(failure.empty() ? 0 : 1);
    }
    // The parent's copy of the write end must go, or read_report would never see the end of the
    // pipe and would run to the limit.
    close(report[1]);
    bool ended = false;
    std::string failure = read_report(report[0], std::chrono::steady_clock::now() + limit, &ended);
    close(report[0]);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested first, because the SIGKILL sent above would otherwise be reported as a death by
    // signal 9.
    if (!ended)
        return "the child did not end within its time limit; " + failure;
    if (!WIFEXITED(status))
        return "the child was killed by signal " + std::to_string(WTERMSIG(status)) + "; " + failure;
    if (WEXITSTATUS(status) != 0 && failure.empty())
        return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    return failure;
}

Subprocess::Subprocess(const std::vector<std::string> &program, const std::vector<std::string> &env)
{
    const std::vector<std::string> argv = with_emulator(program);
    out_path_ = dir_.file("stdout");
    err_path_ = dir_.file("stderr");

    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // The key keeps its '=', so only whole names match: "HOME=/tmp" in env replaces an
        // inherited "HOME=/root" but leaves "HOMEDIR=x" alone.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto &add : env)
            if (add.compare(0, key.size(), key) == 0)
                replaced = true;
        if (!replaced)
            envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());

    // Built before the fork, so the child need not allocate memory. The pointers refer into argv
    // and envs, which must stay unchanged until execve.
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setpgid(0, 0);
        // execve does not search PATH, so the first word must be a path. If it fails, the child
        // ends with 127, which wait() reports.
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
}

Subprocess::~Subprocess()
{
    // A status of -1 means not yet reaped, so the pid still belongs to this child. After the kill,
    // waitpid removes the zombie.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
}

// Returns the exit status, or 128 plus the signal number, so SIGKILL gives 137; -1 means still
// running at the limit. The result is kept because a child can be reaped only once. The deadline
// is tested after waitpid, so a limit of 0 still checks once.
int Subprocess::wait(std::chrono::milliseconds limit)
{
    if (status_ != -1)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Subprocess::signal(int sig)
{
    if (pid_ > 0 && status_ == -1)
        kill(pid_, sig);
}

// This check also reaps a child that has ended; its status is kept for a later wait().
bool Subprocess::running() { return wait(std::chrono::milliseconds(0)) == -1; }

static std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_file(const std::string &path) { return slurp(path); }

std::string Subprocess::out() const { return slurp(out_path_); }
std::string Subprocess::err() const { return slurp(err_path_); }

RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              std::chrono::milliseconds limit)
{
    // On a timeout the status is -1 and the output is what was written so far. The result is built
    // before p is destroyed, which kills the child.
    Subprocess p(argv, env);
    int status = p.wait(limit);
    return {status, p.out(), p.err()};
}

bool wait_for_path(const std::string &path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

static bool fill_address(const std::string &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for its closing zero byte: with the 108-byte field of Linux, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int unix_listen(const std::string &path, int backlog)
{
    sockaddr_un addr;
    if (!fill_address(path, addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // bind fails on a path that already exists, even if the socket file is left over from an
    // earlier listener.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int unix_connect(const std::string &path)
{
    sockaddr_un addr;
    if (!fill_address(path, addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int unix_connect_retry(const std::string &path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int fd = unix_connect(path);
        if (fd >= 0 || std::chrono::steady_clock::now() >= deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool write_all(int fd, const void *data, size_t length)
{
    const auto *p = static_cast<const char *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished reader into an error return instead of SIGPIPE. send
        // refuses a pipe with ENOTSOCK, so the report pipe of run_unprivileged goes through write.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

static bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero is let through, so data already waiting is still found at the deadline. A negative
        // value would make poll wait without limit.
        if (left.count() < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool read_exact(int fd, void *data, size_t length, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto *p = static_cast<char *>(data);
    // A length of 0 succeeds without touching the descriptor, which ScriptedPeer relies on for
    // steps that expect nothing. The deadline covers all the reads together, and an end of stream
    // before the last byte is a failure.
    while (length > 0) {
        if (!wait_readable(fd, deadline))
            return false;
        ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string read_all(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char chunk[4096];
    while (wait_readable(fd, deadline)) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

void put_u32(std::string &out, uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void put_u16(std::string &out, uint16_t v)
{
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
}

void put_blob(std::string &out, const std::string &bytes)
{
    put_u32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
}

std::string u32(uint32_t value)
{
    std::string out;
    put_u32(out, value);
    return out;
}

std::string blob(const std::string &bytes)
{
    std::string out;
    put_blob(out, bytes);
    return out;
}

std::string identifier(const std::string &name)
{
    std::string out;
    // Different names can give the same result: "a-b" and "a.b" both become "a_b". The cast is
    // needed because isalnum is undefined for negative char values.
    for (char ch : name)
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

std::string frame(uint32_t type, const std::string &fields)
{
    std::string out;
    // The length counts the type and the fields but not itself: frame(21, "") gives 00 00 00 04 00
    // 00 00 15.
    put_u32(out, static_cast<uint32_t>(fields.size() + 4));
    put_u32(out, type);
    return out + fields;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

ScriptedPeer::ScriptedPeer(const std::string &path, std::vector<std::vector<PeerStep>> scripts)
    : path_(path), scripts_(std::move(scripts))
{
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns. If it fails, no thread runs and nothing sets done_, so wait_done() times out.
    listen_fd_ = unix_listen(path_);
    if (listen_fd_ >= 0)
        thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // The thread must be joined before listen_fd_ is closed, because it polls that descriptor. The
    // 20 ms polls notice stop_ quickly, but a step still waiting for request bytes can hold the
    // join for up to 10 seconds.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(path_.c_str());
    }
}

bool ScriptedPeer::wait_done(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done_) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> ScriptedPeer::received() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

void ScriptedPeer::serve()
{
    for (size_t i = 0; i < scripts_.size(); ++i) {
        int fd = -1;
        while (fd < 0 && !stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                fd = accept(listen_fd_, nullptr, nullptr);
        }
        if (fd < 0)
            break;
        ++accepted_;
        const bool closed = run_script(fd, scripts_[i]);
        // Set before waiting for the hang-up, since a test usually calls wait_done() with its
        // connection still open. Done therefore means that the last script has run, not that its
        // socket is closed.
        if (i + 1 == scripts_.size())
            done_ = true;
        // Closing at once would show the client an end of stream that the script did not ask for.
        if (!closed)
            wait_hangup(fd);
        close(fd);
    }
    done_ = true;
}

// Returns true when the script closed the connection itself.
bool ScriptedPeer::run_script(int fd, const std::vector<PeerStep> &script)
{
    for (const auto &step : script) {
        // Only the size of the expected text matters here; the bytes are recorded, not compared,
        // and the test checks them through received(). They are stored before the reply goes out,
        // so a client that has its answer finds its request there.
        std::string got(step.expect.size(), '\0');
        const bool ok = read_exact(fd, got.data(), got.size(), std::chrono::seconds(10));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(ok ? got : std::string("<nothing>"));
        }
        if (!ok)
            return false;
        // The 20 ms pause between pieces lets the client receive them one by one instead of joined
        // together.
        for (size_t i = 0; i < step.reply.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            write_all(fd, step.reply[i].data(), step.reply[i].size());
        }
        if (step.close)
            return true;
    }
    return false;
}

void ScriptedPeer::wait_hangup(int fd)
{
    char sink[256];
    // Bytes sent beyond the script are read and dropped; a read of 0 or an error ends the wait.
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(fd, sink, sizeof sink) <= 0)
            return;
    }
}

}  // namespace testutil
