// Commands that follow the agent's notifications: watch, and check --wait.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tool/zp_states.h"
#include "zc_ops.h"
#include "zc_session.h"
#include "zc_signals.h"

namespace zepctl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json progress_event(const trzep::Progress &p)
{
    Json j{{"event", "progress"}, {"first", p.first}, {"second", p.second}, {"third", p.third}};
    if (p.text)
        put_text(j, "text", *p.text);
    return j;
}

std::string progress_line(const trzep::Progress &p)
{
    std::string line = "progress " + std::to_string(p.first) + " " + std::to_string(p.second) + " " +
                       std::to_string(p.third);
    if (p.text)
        line += " " + plain_text(*p.text);
    return line;
}

bool check_over(int32_t state)
{
    return state == ZEP_COMM_CHECKED_NO_DOWNLOADS || state == ZEP_COMM_CHECKED_DOWNLOADED ||
           state == ZEP_COMM_CHECK_FAILED;
}

// Progress of a check on standard error: one line rewritten in place on a
// terminal, one line each elsewhere; nothing with --json unless a terminal
// watches (standard output then carries the same events).
class ProgressLine {
public:
    explicit ProgressLine(bool json) : tty_(isatty(STDERR_FILENO) == 1), on_(tty_ || !json) {}
    ~ProgressLine() { finish(); }
    void show(const std::string &text)
    {
        if (!on_)
            return;
        const std::string out = tty_ ? "\r" + text + "\033[K" : text + "\n";
        ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
        (void)ignored;
        shown_ = true;
    }
    void finish()
    {
        if (tty_ && shown_) {
            ssize_t ignored = ::write(STDERR_FILENO, "\r\033[K", 4);
            (void)ignored;
        }
        shown_ = false;
    }

private:
    const bool tty_;
    const bool on_;
    bool shown_ = false;
};

// What the notification thread hands to the waiting one.
struct Inbox {
    std::mutex mu;
    std::deque<trzep::Progress> progress;
    std::atomic<bool> closed{false};

    std::deque<trzep::Progress> take()
    {
        std::lock_guard lock(mu);
        return std::exchange(progress, {});
    }
};

int closed_status(Context &ctx)
{
    ctx.out.emit(Json{{"event", "closed"}}, "closed");
    return exit_unreachable;
}

// Whether a finished state read after the check request belongs to this
// check: a check started by it was seen running or notifying, or the state
// changed, or it was not over before; or, with no notification at all, the
// same state has been read a few quiet times.
struct CheckTracker {
    int32_t before = 0;
    bool seen_running = false;
    bool seen_progress = false;
    int quiet_reads = 0;

    bool finished(int32_t state)
    {
        if (!check_over(state)) {
            seen_running = true;
            return false;
        }
        ++quiet_reads;
        return seen_running || seen_progress || state != before || !check_over(before) || quiet_reads >= 3;
    }
};

}  // namespace

int run_watch(Context &ctx, const Invocation &inv)
{
    const auto &updates = inv.list("updates");
    const auto &variables = inv.list("variable");
    if (updates.empty() && variables.empty() && !inv.on("progress"))
        throw UsageError("watch needs --updates, --variable or --progress");
    SignalWait signals;
    // Shared with the callables, which the connection may outlive.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto &c = ctx.client(true);
    Output &out = ctx.out;
    c.on_channel_closed([closed] { *closed = true; });
    for (const auto &name : updates)
        c.on_update(name, [&out](std::string_view n, int32_t value) {
            Json j{{"event", "update"}, {"value", value}};
            put_text(j, "name", n);
            out.emit(j, "update " + plain_text(n) + " " + std::to_string(value));
        });
    for (const auto &channel : variables) {
        uint32_t number = 0;
        parse_u32(channel, number);
        c.on_variable_change(number, [&out](int32_t value) {
            out.emit(Json{{"event", "variable"}, {"value", value}}, "variable " + std::to_string(value));
        });
    }
    if (inv.on("progress"))
        c.on_progress([&out](const trzep::Progress &p) { out.emit(progress_event(p), progress_line(p)); });

    while (!*closed)
        if (const int s = signals.wait(100ms); s != 0 && s != SIGCHLD && !*closed)
            return exit_ok;
    return closed_status(ctx);
}

int run_check_wait(Context &ctx, const Invocation &inv)
{
    SignalWait signals;
    // Shared with the callables, which the connection may outlive.
    auto inbox = std::make_shared<Inbox>();
    auto &c = ctx.client(true);
    c.on_channel_closed([inbox] { inbox->closed = true; });
    c.on_progress([inbox](const trzep::Progress &p) {
        std::lock_guard lock(inbox->mu);
        inbox->progress.push_back(p);
    });
    for (const auto &channel : inv.list("CHANNEL"))
        c.subscribe(channel);
    CheckTracker tracker;
    tracker.before = c.statistics_int("zepcommstate");
    c.check_now();

    ProgressLine line(ctx.out.json());
    int32_t last_first = -1;  // of the last progress shown
    // Shows what has arrived; returns how many.
    const auto show = [&] {
        const auto progress = inbox->take();
        for (const auto &p : progress) {
            tracker.seen_progress = true;
            last_first = p.first;
            if (ctx.out.json())
                ctx.out.emit(progress_event(p), {});
            line.show(progress_line(p));
        }
        return progress.size();
    };
    auto last_read = Clock::now();
    for (;;) {
        const int s = signals.wait(100ms);
        if (s != 0 && s != SIGCHLD)
            return 128 + s;
        const size_t shown = show();
        if (inbox->closed) {
            line.finish();
            return closed_status(ctx);
        }
        if (shown == 0 && Clock::now() - last_read < 1s)
            continue;
        last_read = Clock::now();
        const int32_t state = c.statistics_int("zepcommstate");
        if (!tracker.finished(state))
            continue;
        // The state is read straight from the agent, its notifications come
        // through a pipe: give the last ones (the one naming this state) a
        // moment to be shown.
        const auto until = Clock::now() + 500ms;
        while (tracker.seen_progress && last_first != state && Clock::now() < until) {
            if (signals.wait(20ms) != 0)
                break;
            show();
        }
        line.finish();
        const bool failed = state == ZEP_COMM_CHECK_FAILED;
        const char *text = comm_state_text(state);
        ctx.out.emit(Json{{"event", "check"}, {"state", state}, {"name", text}, {"result", failed ? "failed" : "done"}},
                     text);
        return failed ? exit_check_failed : exit_ok;
    }
}

}  // namespace zepctl
