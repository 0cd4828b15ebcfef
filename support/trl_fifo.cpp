// Named pipes under the agent's run directory, one per application name.
#include "trzep/trl_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/trl_fifo_private.h"
#include "trzep/trl_alloc.h"

namespace {

constexpr const char kDefaultPattern[] = "/var/opt/trevanic/trzep//run/zep_fifo_%s";
constexpr mode_t kPipeMode = 0777;  // narrowed by the process's umask

struct Directory {
    std::mutex lock;
    std::string path;  // empty: the default
};

Directory &directory()
{
    static Directory instance;
    return instance;
}

trl_fifo *new_record(const char *name)
{
    auto *fifo = static_cast<trl_fifo *>(trl_calloc(1, sizeof(trl_fifo)));
    trl_fifo_format_path(fifo->path, sizeof fifo->path, name);
    return fifo;
}

// 0 stands for "no descriptor" in a record, so a pipe that lands on 0 (the
// standard input was closed) could never be closed again: give it back and
// count the open as failed.
int kept_descriptor(int fd)
{
    if (fd == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

trl_fifo *trl_fifo_open_read_nowait(const char *path)
{
    auto *fifo = static_cast<trl_fifo *>(trl_calloc(1, sizeof(trl_fifo)));
    std::snprintf(fifo->path, sizeof fifo->path, "%s", path);
    fifo->fd = kept_descriptor(open(fifo->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fifo->fd > 0)
        return fifo;
    trl_fifo_close(fifo);
    return nullptr;
}

void trl_fifo_set_directory(const char *path)
{
    Directory &dir = directory();
    std::lock_guard<std::mutex> guard(dir.lock);
    dir.path = path == nullptr ? std::string() : std::string(path);
}

int trl_fifo_format_path(char *path, std::size_t size, const char *name)
{
    Directory &dir = directory();
    std::lock_guard<std::mutex> guard(dir.lock);
    if (dir.path.empty())
        return std::snprintf(path, size, kDefaultPattern, name);
    return trl_fifo_format_path_in(path, size, dir.path.c_str(), name);
}

int trl_fifo_format_path_in(char *path, std::size_t size, const char *directory, const char *name)
{
    return std::snprintf(path, size, "%s/zep_fifo_%s", directory, name);
}

extern "C" {

trl_fifo *trl_fifo_create(const char *name)
{
    if (name == nullptr)
        return nullptr;
    trl_fifo *fifo = new_record(name);
    // mkfifo itself tells whether a file is already there, without a window
    // between looking and making.
    if (mkfifo(fifo->path, kPipeMode) != 0 && errno != EEXIST) {
        std::free(fifo);
        return nullptr;
    }
    fifo->fd = kept_descriptor(open(fifo->path, O_RDWR));
    return fifo;
}

trl_fifo *trl_fifo_open_read(const char *name)
{
    if (name == nullptr)
        return nullptr;
    trl_fifo *fifo = new_record(name);
    fifo->fd = kept_descriptor(open(fifo->path, O_RDONLY));
    if (fifo->fd > 0)
        return fifo;
    trl_fifo_close(fifo);
    return nullptr;
}

ssize_t trl_fifo_read(trl_fifo *fifo, void *buffer, size_t size)
{
    if (fifo == nullptr) {
        errno = EBADF;
        return -1;
    }
    return read(fifo->fd, buffer, size);
}

ssize_t trl_fifo_write(trl_fifo *fifo, const void *data, size_t size)
{
    if (fifo == nullptr) {
        errno = EBADF;
        return -1;
    }
    return write(fifo->fd, data, size);
}

void trl_fifo_close(trl_fifo *fifo)
{
    if (fifo == nullptr)
        return;
    // A failed open left -1 here: skipping it keeps the open's errno.
    if (fifo->fd > 0)
        close(fifo->fd);
    std::free(fifo);
}

}  // extern "C"
