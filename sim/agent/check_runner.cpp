/*
 * Runs one update check at a time on a background thread, working from the subscriptions as they
 * stood when it started. Each step updates the agent's state, pushes a record to the monitor and
 * then notifies registered applications, so a client that reacts by asking already sees the new
 * state. The mutex guards the thread handle and the running and stopping flags, and it is not held
 * while records or frames are sent. Waits go through pause(), which lets stop() cut a check short.
 */
#include "check_runner.h"

#include "agent.h"
#include "codec.h"
#include "log.h"
#include "monitor.h"
#include "protocol.h"

namespace sim {
namespace {

// The monitor normally opens its socket just after asking for the check.
constexpr std::chrono::milliseconds kMonitorWait{2000};

std::string progress_frame(int32_t percent, int32_t comm_state, size_t position)
{
    FieldWriter f;
    f.u32(uint32_t(percent)).u32(uint32_t(comm_state)).u32(uint32_t(position));
    return make_frame(uint32_t(Reply::progress_notification), f.bytes());
}

std::string progress_text_frame(int32_t comm_state, const std::string &text)
{
    FieldWriter f;
    f.u32(uint32_t(comm_state)).blob(text);
    return make_frame(uint32_t(Reply::progress_text_notification), f.bytes());
}

std::string update_frame(const std::string &name, uint32_t version)
{
    FieldWriter f;
    f.blob(name).u32(version);
    return make_frame(uint32_t(Reply::update_notification), f.bytes());
}

}  // namespace

bool CheckRunner::start()
{
    std::lock_guard lock(mu_);
    // A check under way or a stop already asked for refuses the new one, and no check is counted.
    if (running_ || stopping_)
        return false;
    // A finished thread stays joinable, and assigning over it would terminate the program. Joining
    // under mu_ cannot deadlock, because run() clears running_ as its last act under the same
    // mutex.
    if (thread_.joinable())  // the last check has finished
        thread_.join();
    running_ = true;
    agent_.state.count_check();
    Run r{agent_.state.subscriptions(), 0, kMonitorWait};
    thread_ = std::thread([this, r = std::move(r)]() mutable { run(std::move(r)); });
    return true;
}

void CheckRunner::stop()
{
    std::thread check;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // The handle is moved out so that the join happens without mu_, which the check needs to
        // leave pause() and to clear running_.
        check = std::move(thread_);
    }
    cv_.notify_all();
    if (check.joinable())
        check.join();
}

bool CheckRunner::pause(std::chrono::milliseconds span)
{
    std::unique_lock lock(mu_);
    // True when the span passed undisturbed, false once stopping. The predicate is tested before
    // waiting, so a stop that came earlier is not missed.
    return !cv_.wait_for(lock, span, [this] { return stopping_; });
}

void CheckRunner::push(Run &r, const std::string &record)
{
    // Counted even when no monitor is configured or the record is dropped, so a gap in the numbers
    // shows a lost record.
    ++r.sequence;
    const std::string &path = agent_.options.monitor_path;
    if (path.empty())
        return;
    if (push_record(path, record, r.monitor_wait, [this](auto span) { return pause(span); }))
        return;
    trace("monitor %s not reached, record dropped", path.c_str());
    r.monitor_wait = std::chrono::milliseconds(0);  // try once for the rest of this check
}

void CheckRunner::emit_state(Run &r, int32_t comm_state, int32_t percent, size_t position,
                             const std::string &name)
{
    agent_.state.set_comm_state(comm_state);
    // push() raises the sequence only afterwards, hence the + 1: the first record of a check
    // carries 1.
    StateRecord rec{r.sequence + 1, percent, kAppEnabled, comm_state,
                    int32_t(position), int32_t(r.channels.size()), 0, name};
    push(r, encode_state_record(rec));
    agent_.notify(Notify::progress, {}, 0, progress_frame(percent, comm_state, position));
    trace("check: state %d, %d%% %s", comm_state, percent, name.c_str());
}

void CheckRunner::download(Run &r, size_t position)
{
    // Positions count from 1, since 0 is what the states outside a download report.
    const std::string &name = r.channels[position - 1];
    const uint32_t steps = agent_.options.download_steps;
    for (uint32_t k = 1; k <= steps; ++k) {
        // Integer division rounds down but ends on 100: three steps give 33, 66 and 100. With no
        // steps the loop is skipped and the download is recorded at once.
        emit_state(r, comm_downloading, int32_t(k * 100 / steps), position, name);
        // A stop here leaves the download unrecorded: no version, message or update notification.
        if (!pause(std::chrono::milliseconds(agent_.options.step_ms)))
            return;
    }
    const uint32_t version = agent_.state.record_download(name);
    agent_.store.add_message("Downloaded " + name + " version " + std::to_string(version));
    agent_.state.set_comm_state(comm_download_completed);
    push(r, encode_completed_record(name));
    agent_.notify(Notify::update, name, 0, update_frame(name, version));
    agent_.notify(Notify::progress, {}, 0, progress_text_frame(comm_download_completed, name));
    trace("check: %s version %u downloaded", name.c_str(), version);
}

void CheckRunner::run(Run r)
{
    const auto step = std::chrono::milliseconds(agent_.options.step_ms);
    // Connecting lasts N and a half seconds, so that a monitor asking once a
    // quiet second sees it N times.
    const uint32_t quiet = agent_.options.connect_steps;
    // Three connect steps give 3500 ms; none gives the ordinary step time.
    const auto connecting = quiet == 0 ? step : std::chrono::milliseconds(quiet * 1000 + 500);
    emit_state(r, comm_connecting, 0, 0, {});
    bool going = pause(connecting);
    if (going && agent_.options.fail_check) {
        emit_state(r, comm_check_failed, 0, 0, {});
    } else if (going && r.channels.empty()) {
        emit_state(r, comm_checked_no_downloads, 0, 0, {});
    } else if (going) {
        for (size_t i = 1; going && i <= r.channels.size(); ++i) {
            download(r, i);
            // After a download cut short by a stop, this pause returns false at once, which ends
            // the loop and suppresses the final state.
            going = pause(step);
        }
        if (going)
            emit_state(r, comm_checked_downloaded, 100, 0, {});
    }
    std::lock_guard lock(mu_);
    // Reached on every outcome, stopped or failed included, so that start() can accept the next
    // check.
    running_ = false;
}

}  // namespace sim
