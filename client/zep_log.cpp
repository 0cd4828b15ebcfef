// The library log, result-code names and the status-to-result mapping.
#include "client/zep_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include "trzep/trl_alloc.h"
#include "trzep/trzep.h"

std::atomic<FILE *> hlog{nullptr};
std::atomic<int32_t> log_level{3};

namespace {

// Held while a line is written and while the destination changes, so a line
// never goes to a stream that is being closed.
std::mutex log_mutex;

// Indexed by result code; TRZEP_BUFFER_TOO_SMALL has no name of its own.
constexpr const char *kResultNames[] = {
    "TRZEP_OK",
    "TRZEP_ERROR",
    "TRZEP_NOT_INITIALIZED",
    "TRZEP_INTERNAL_ERROR",
    "TRZEP_NOT_AVAILABLE",
    "TRZEP_LOCK_ERROR",
    "TRZEP_INVALID_PARAMETER",
};
static_assert(std::size(kResultNames) == TRZEP_INVALID_PARAMETER + 1);
constexpr const char kUnknownResult[] = "unknown error code";

struct StatusResult {
    int32_t status;
    int result;
};

// Status values that do not mean a plain failure of the agent.
constexpr StatusResult kStatusResults[] = {
    {0, TRZEP_OK},
    {1, TRZEP_INTERNAL_ERROR},
    {2, TRZEP_INTERNAL_ERROR},
    {3, TRZEP_INTERNAL_ERROR},
    {4, TRZEP_INTERNAL_ERROR},
    {10, TRZEP_INTERNAL_ERROR},
    {11, TRZEP_INTERNAL_ERROR},
    {31, TRZEP_INVALID_PARAMETER},
    {250, TRZEP_INTERNAL_ERROR},
};
constexpr int kOtherStatusResult = TRZEP_ERROR;

// Lines up to this size are built on the stack; longer ones on the heap.
constexpr size_t kLineBuffer = 1024;

// Call with log_mutex held.
void close_file_locked()
{
    FILE *stream = hlog.load();
    if (stream != nullptr && stream != stderr)
        std::fclose(stream);
    hlog = stderr;
}

void write_line(const char *line, size_t length)
{
    std::lock_guard<std::mutex> guard(log_mutex);
    FILE *stream = hlog.load();
    if (stream == nullptr)
        return;
    std::fwrite(line, 1, length, stream);  // write errors are ignored
    std::fflush(stream);
}

// "%.24s: " of the current ctime into `out` (at least 27 bytes); returns
// its length.
size_t format_stamp(char *out, size_t size)
{
    const std::time_t now = std::time(nullptr);
    char text[26];  // what ctime_r needs
    const char *stamp = ctime_r(&now, text);
    const int length = std::snprintf(out, size, "%.24s: ", stamp != nullptr ? stamp : "");
    return length > 0 ? static_cast<size_t>(length) : 0;
}

void log_formatted(const char *format, va_list args)
{
    char line[kLineBuffer];
    const size_t head = format_stamp(line, sizeof line);
    va_list again;
    va_copy(again, args);
    const int body = std::vsnprintf(line + head, sizeof line - head, format, args);
    if (body < 0) {
        write_line(line, head);  // a message that cannot be formatted: stamp only
    } else if (head + static_cast<size_t>(body) < sizeof line) {
        write_line(line, head + static_cast<size_t>(body));
    } else {
        const size_t total = head + static_cast<size_t>(body);
        auto *longer = static_cast<char *>(trl_malloc(total + 1));
        std::memcpy(longer, line, head);
        std::vsnprintf(longer + head, total + 1 - head, format, again);
        write_line(longer, total);
        std::free(longer);
    }
    va_end(again);
}

}  // namespace

void zep_log(uint32_t level, const char *format, ...)
{
    if (hlog.load() == nullptr)
        return;
    if (static_cast<uint32_t>(log_level.load()) > level)
        return;
    va_list args;
    va_start(args, format);
    log_formatted(format, args);
    va_end(args);
}

void zep_log_open(const char *path, const char *mode)
{
    std::lock_guard<std::mutex> guard(log_mutex);
    close_file_locked();
    if (path == nullptr || mode == nullptr)
        return;
    FILE *stream = std::fopen(path, mode);
    if (stream != nullptr)
        hlog = stream;
}

void zep_log_close(void)
{
    std::lock_guard<std::mutex> guard(log_mutex);
    close_file_locked();
}

const char *zep_result_name(int code)
{
    const auto index = static_cast<uint32_t>(code);
    return index < std::size(kResultNames) ? kResultNames[index] : kUnknownResult;
}

int zep_status_to_result(int32_t status)
{
    for (const StatusResult &entry : kStatusResults)
        if (entry.status == status)
            return entry.result;
    return kOtherStatusResult;
}
