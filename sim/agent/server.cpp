/*
 * Owns the listening Unix socket and the list of client sessions. After a successful listen, one
 * thread loops in run, waiting for a connection or a signal, handing each new client to a session
 * with its own thread and then dropping the sessions that have ended. Closing stops new arrivals
 * first, then ends the remaining sessions and waits for their threads.
 */
#include "server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "log.h"
#include "net.h"

namespace sim {
namespace {

// Tells a live socket from a leftover file by connecting: a file with no listener behind it
// refuses.
bool someone_listens(const sockaddr_un &addr)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return answered;
}

// Removes a socket file left by an earlier run; refuses any other file.
bool clear_path(const std::string &path, const sockaddr_un &addr, std::string &error)
{
    struct stat st;
    // Any failure of lstat() counts as a free path; if something else is wrong, bind() reports it.
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    if (someone_listens(addr)) {
        error = "another agent is listening on " + path;
        return false;
    }
    unlink(path.c_str());
    return true;
}

}  // namespace

bool Server::listen(const std::string &path, std::string &error)
{
    sockaddr_un addr;
    if (!fill_address(path, addr)) {
        error = "socket path too long (at most 107 bytes): " + path;
        return false;
    }
    if (!clear_path(path, addr, error))
        return false;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
        // The reason is taken from errno before the cleanup below can change it.
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    trace("listening on %s", path.c_str());
    return true;
}

void Server::run(const volatile sig_atomic_t &stop, const sigset_t &wait_mask)
{
    while (stop == 0) {
        pollfd p{fd_, POLLIN, 0};
        // ppoll() swaps the signal mask and starts waiting in one step. With the stop signals
        // blocked elsewhere, one that arrives after the loop test still interrupts the wait.
        const int r = ppoll(&p, 1, nullptr, &wait_mask);
        if (r < 0 && errno != EINTR) {
            warn("waiting for clients: %s", std::strerror(errno));
            return;
        }
        if (r > 0)
            accept_one();
        // Also reached after an interrupted wait, before the loop tests stop again.
        reap();
    }
}

void Server::accept_one()
{
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        // These errors concern one attempt, such as a client that left before it was accepted, and
        // are passed over quietly.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            warn("accept: %s", std::strerror(errno));
        return;
    }
    // From here the session owns the descriptor and closes it in its destructor.
    auto session = std::make_unique<Session>(agent_, client, next_id_++);
    try {
        session->start();
    } catch (const std::system_error &e) {
        warn("no thread for a new client: %s", e.what());
        return;  // the session closes the descriptor
    }
    sessions_.push_back(std::move(session));
}

void Server::reap()
{
    // Removing a session joins its thread, which is brief because finished() turns true at the
    // thread's last step.
    sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->finished(); });
}

void Server::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        // Done only while a listening socket is held, so a failed listen() never removes another
        // agent's file, and a second close() does nothing here.
        unlink(path_.c_str());
    }
    // All sessions are told to end before the first is joined, so they wind down side by side.
    for (auto &s : sessions_)
        s->shut();
    sessions_.clear();
}

}  // namespace sim
