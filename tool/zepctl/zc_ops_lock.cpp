// lock NAME VERSION -- COMMAND: holds the update lock while a command runs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zc_ops.h"
#include "zc_session.h"
#include "zc_signals.h"

extern char **environ;

namespace zepctl {
namespace {

using namespace std::chrono_literals;

// Starts the command with the signal mask zepctl was given; with --json its
// standard output goes to standard error, so that ours stays JSON. Returns
// the child, or -1 with the error in `err`.
pid_t spawn(const std::vector<std::string> &command, const sigset_t &mask, bool json, int &err)
{
    std::vector<char *> argv;
    for (const auto &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t files;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (json)
        posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    err = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : -1;
}

// Waits for the child, passing on every stop signal zepctl receives, and
// returns its status as a shell reports it.
int wait_child(pid_t pid, SignalWait &signals)
{
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR)
            return exit_failed;
        const int s = signals.wait(200ms);
        if (s != 0 && s != SIGCHLD)
            kill(pid, s);
    }
}

}  // namespace

int run_lock(Context &ctx, const Invocation &inv)
{
    const std::vector<std::string> &command = inv.list("COMMAND");
    if (command.empty())
        throw UsageError("lock needs a command to run after --");
    SignalWait signals;
    const trzep::UpdateId id{inv.text("NAME"), inv.i32("VERSION")};
    trzep::UpdateLock lock = ctx.client().lock(id, inv.i32("option"));

    const int32_t lock_id = lock.id();
    int err = 0;
    const pid_t pid = spawn(command, signals.previous(), ctx.out.json(), err);
    int status = 0;
    if (pid < 0) {
        status = err == ENOENT ? 127 : 126;
        ctx.out.error(-1, "spawn", "cannot run " + command[0] + ": " + std::strerror(err));
    } else {
        status = wait_child(pid, signals);
    }
    lock.release();
    if (pid >= 0) {
        Json j = Json::object();
        put_text(j, "name", id.name);
        j["version"] = id.version;
        j["lock_id"] = lock_id;
        j["status"] = status;
        if (ctx.out.json())
            ctx.out.emit(j, {});
    }
    return status;
}

}  // namespace zepctl
