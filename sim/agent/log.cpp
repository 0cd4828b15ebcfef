/*
 * Formats a message behind a fixed prefix and writes it to standard error. trace and warn share
 * one writer and differ only in the switch that trace tests first.
 */
#include "log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace sim {
namespace {

// Atomic, so threads can test it without a lock while another sets it.
std::atomic<bool> trace_on{false};

void write_line(const char *format, va_list args)
{
    char line[1024];
    int n = std::snprintf(line, sizeof line, "zep-agent-sim: ");
    const int body = std::vsnprintf(line + n, sizeof line - size_t(n) - 1, format, args);
    // vsnprintf returns the length before truncation, so n is capped at 1022, the last place that
    // leaves room for the newline. A formatting error leaves the prefix alone on the line.
    n = body < 0 ? n : std::min<int>(n + body, int(sizeof line) - 2);
    line[n++] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, size_t(n));
    (void)ignored;
}

}  // namespace

void log_enable(bool on) { trace_on = on; }
bool log_enabled() { return trace_on; }

void trace(const char *format, ...)
{
    if (!trace_on)
        return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

}  // namespace sim
