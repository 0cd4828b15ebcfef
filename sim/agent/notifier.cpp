/*
 * Queues notification frames under a mutex and writes them to named pipes from a single worker
 * thread. A name must be acquired before frames for it are accepted, and the use count decides
 * when its pipe is closed. The close request travels through the same queue as the frames, which
 * keeps it behind those sent earlier. The map of open pipes is touched without the lock, by the
 * worker while it runs and by the stopping thread after the join.
 */
#include "notifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace sim {
namespace {

// How long a first frame waits for the client to open its pipe for reading.
constexpr std::chrono::milliseconds kReaderWait{2000};
constexpr std::chrono::milliseconds kReaderPoll{10};

// The name becomes part of a file name: a slash would lead into another folder and an embedded NUL
// would cut the path short.
bool usable_name(const std::string &app)
{
    return !app.empty() && app.find('/') == std::string::npos && app.find('\0') == std::string::npos;
}

// Makes each parent in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 to skip the
// root slash, and a doubled slash only repeats a folder that then exists already.
bool make_dirs(const std::string &dir)
{
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

}  // namespace

std::string Notifier::pipe_path(const std::string &dir, const std::string &app)
{
    std::string path = dir + "/zep_fifo_" + app;
    if (path.size() > 255)
        path.resize(255);
    return path;
}

void Notifier::start() { thread_ = std::thread([this] { run(); }); }

void Notifier::stop()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // Wakes the worker both from its wait for items and from a pause between attempts to open a
    // pipe.
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    for (auto &[app, w] : writers_)
        if (w.fd >= 0)
            close(w.fd);
    writers_.clear();
    // Only pipes made by acquire() are listed, so one that existed beforehand stays in place.
    for (const auto &path : made_)
        unlink(path.c_str());
    made_.clear();
}

bool Notifier::acquire(const std::string &app)
{
    if (!usable_name(app)) {
        warn("application name '%s' cannot name a notification pipe", app.c_str());
        return false;
    }
    const std::string path = pipe_path(dir_, app);
    std::lock_guard lock(mu_);
    struct stat st;
    // lstat() does not follow links, so a symbolic link under this name is refused even if it
    // leads to a pipe.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            warn("%s exists and is not a named pipe", path.c_str());
            return false;
        }
    } else if (!make_dirs(dir_) || mkfifo(path.c_str(), 0666) != 0) {
        warn("cannot make notification pipe %s: %s", path.c_str(), std::strerror(errno));
        return false;
    } else {
        made_.push_back(path);
    }
    ++users_[app];
    return true;
}

void Notifier::release(const std::string &app)
{
    {
        std::lock_guard lock(mu_);
        auto it = users_.find(app);
        // An unknown name is ignored, and with other users left only the count drops.
        if (it == users_.end() || --it->second > 0)
            return;
        users_.erase(it);
        queue_.push_back(Item{app, {}, true});
    }
    cv_.notify_all();
}

void Notifier::send(const std::string &app, std::string frame)
{
    {
        std::lock_guard lock(mu_);
        if (users_.count(app) == 0)
            return;
        queue_.push_back(Item{app, std::move(frame), false});
    }
    cv_.notify_all();
}

bool Notifier::still_used(const std::string &app)
{
    std::lock_guard lock(mu_);
    return users_.count(app) == 1;
}

bool Notifier::pause(std::chrono::milliseconds span)
{
    std::unique_lock lock(mu_);
    // False means stop was asked for; true means the whole span passed.
    return !cv_.wait_for(lock, span, [this] { return stopping_; });
}

void Notifier::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is used, so a stop leaves the remaining items undelivered.
            if (stopping_)
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        deliver(item);
    }
}

bool Notifier::open_writer(const std::string &app, Writer &w)
{
    const std::string path = pipe_path(dir_, app);
    const auto deadline = std::chrono::steady_clock::now() + kReaderWait;
    for (;;) {
        // With O_NONBLOCK, opening a pipe for writing fails at once when it has no reader, which
        // lets the loop watch the deadline and the stop flag.
        w.fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (w.fd >= 0)
            break;
        // ENXIO: nobody has the pipe open for reading yet.
        const int err = errno;
        // After one full wait without a reader, later frames get a single attempt each, so an
        // absent client does not hold up the others for two seconds per frame. A successful open
        // restores the full wait.
        if (err != ENXIO || w.gave_up || std::chrono::steady_clock::now() >= deadline ||
            !pause(kReaderPoll)) {
            w.gave_up = err == ENXIO;
            trace("no reader on %s (%s), notification dropped", path.c_str(), std::strerror(err));
            return false;
        }
    }
    struct stat st;
    // The path may have changed since acquire() looked at it, so the type is checked again on the
    // open descriptor.
    if (fstat(w.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(w.fd);
        w.fd = -1;
        return false;
    }
    w.gave_up = false;
    return true;
}

void Notifier::deliver(const Item &item)
{
    Writer &w = writers_[item.app];
    if (item.close) {
        // A client of the same name that came meanwhile keeps the pipe open:
        // closing it now would end that client's channel.
        if (still_used(item.app))
            return;
        if (w.fd >= 0)
            close(w.fd);
        // This ends the lifetime of w, which refers into the map, so nothing may use it
        // afterwards.
        writers_.erase(item.app);
        return;
    }
    if (w.fd < 0 && !open_writer(item.app, w))
        return;
    const ssize_t n = write(w.fd, item.frame.data(), item.frame.size());
    if (n == ssize_t(item.frame.size())) {
        trace("notification of %zu bytes to %s", item.frame.size(), item.app.c_str());
        return;
    }
    trace("notification to %s dropped (%s)", item.app.c_str(), n < 0 ? std::strerror(errno) : "partial write");
    if (n < 0 && errno == EPIPE) {  // the reader has gone; reopen for the next frame
        close(w.fd);
        w.fd = -1;
    }
}

}  // namespace sim
