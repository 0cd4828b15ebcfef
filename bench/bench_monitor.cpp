// Progress records per second through `zepprogress -q` (stdout to /dev/null),
// one record per connection as the update agent sends them (a zep-agent-sim
// that stays in Connecting keeps the tool monitoring), beside a bare
// accept/read/close loop in its own process on the same kind of socket. Each
// iteration pushes one batch to each, alternating, and the batch ends when
// its last connection has been served. Counters: both rates, the ratio of
// their times, and the peak memory of each server after the run (it must not
// grow with the number of records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kBatch = 256;
constexpr int kBacklog = 10;  // as the monitor's own listening socket

sockaddr_un address_of(const std::string &path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return address;
}

// A downloading record of 54 bytes, printed at level 1 (not under -q).
std::string downloading_record()
{
    const char name[] = "bench-channel";
    std::string r(40 + sizeof name, '\0');
    const int32_t fields[10] = {static_cast<int32_t>(r.size()), 0, 3, 0, 42, 1, 6, 0, 0, 0};
    std::memcpy(r.data(), fields, sizeof fields);
    std::memcpy(r.data() + 40, name, sizeof name);
    return r;
}

[[noreturn]] void bare_loop(const std::string &path)
{
    const sockaddr_un address = address_of(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, kBacklog) != 0)
        _exit(1);
    static char buffer[64 * 1024];
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        if (read(fd, buffer, sizeof buffer) < 0)
            _exit(2);
        close(fd);
    }
}

// An agent whose check stays in Connecting for an hour: the tool's state
// poll on quiet seconds keeps it monitoring.
pid_t spawn_agent(const std::string &api, const std::string &dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string program = std::string(TRZEP_BIN_DIR) + "/zep-agent-sim";
        execl(program.c_str(), "zep-agent-sim", "--api", api.c_str(), "--pipe-dir", dir.c_str(),
              "--connect-steps", "3600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

pid_t spawn_monitor(const std::string &path, const std::string &api)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string program = std::string(TRZEP_BIN_DIR) + "/zepprogress";
        execl(program.c_str(), "zepprogress", "-q", "-C", api.c_str(), "-m", path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

pid_t spawn_bare(const std::string &path)
{
    const pid_t pid = fork();
    if (pid == 0)
        bare_loop(path);
    return pid;
}

int connect_to(const sockaddr_un &address)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool wait_until_listening(const sockaddr_un &address)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < deadline) {
        const int fd = connect_to(address);  // an empty connection: served silently
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Pushes a batch, one record per connection; the last connection waits until
// the server has closed it, so the whole batch has been served. Returns false
// on any failure.
bool push_batch(const sockaddr_un &address, const std::string &record)
{
    for (int i = 0; i < kBatch; ++i) {
        const int fd = connect_to(address);
        if (fd < 0)
            return false;
        const bool sent = send(fd, record.data(), record.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(record.size());
        if (i == kBatch - 1 && sent) {
            char byte;
            shutdown(fd, SHUT_WR);
            if (read(fd, &byte, 1) != 0) {
                close(fd);
                return false;
            }
        }
        close(fd);
        if (!sent)
            return false;
    }
    return true;
}

double timed_batch(const sockaddr_un &address, const std::string &record, bool &ok)
{
    const auto start = clock_type::now();
    ok = ok && push_batch(address, record);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Ends a server and returns its peak resident size in KiB.
long stop_server(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void BM_MonitorRecords(benchmark::State &state)
{
    char dir_template[] = "/tmp/trzep-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string monitor_path = dir + "/mon";
    const std::string bare_path = dir + "/bare";
    const std::string api_path = dir + "/api";
    const sockaddr_un monitor = address_of(monitor_path);
    const sockaddr_un bare = address_of(bare_path);
    const std::string record = downloading_record();

    const pid_t agent_pid = spawn_agent(api_path, dir);
    bool ok = wait_until_listening(address_of(api_path));
    const pid_t monitor_pid = spawn_monitor(monitor_path, api_path);
    const pid_t bare_pid = spawn_bare(bare_path);
    ok = ok && wait_until_listening(monitor) && wait_until_listening(bare);

    double monitor_seconds = 0;
    double bare_seconds = 0;
    for (auto _ : state) {
        const double m = timed_batch(monitor, record, ok);
        bare_seconds += timed_batch(bare, record, ok);
        monitor_seconds += m;
        state.SetIterationTime(m);
    }
    const long monitor_kib = stop_server(monitor_pid);
    const long bare_kib = stop_server(bare_pid);
    stop_server(agent_pid);
    unlink(monitor_path.c_str());
    unlink(bare_path.c_str());
    unlink(api_path.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        state.SkipWithError("a record could not be pushed");
        return;
    }

    const double records = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(records));
    state.counters["records"] = records;
    state.counters["monitor_rec_per_s"] = records / monitor_seconds;
    state.counters["bare_rec_per_s"] = records / bare_seconds;
    state.counters["time_ratio"] = monitor_seconds / bare_seconds;
    state.counters["monitor_peak_kib"] = static_cast<double>(monitor_kib);
    state.counters["bare_peak_kib"] = static_cast<double>(bare_kib);
}

// Four lengths of run, up to 1M records: the peak memory must come out the
// same.
BENCHMARK(BM_MonitorRecords)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonitorRecords)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonitorRecords)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonitorRecords)
    ->Iterations((1000000 + kBatch - 1) / kBatch)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
