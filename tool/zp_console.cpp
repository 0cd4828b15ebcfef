// Levelled console output.
#include "tool/zp_console.h"

#include <cstdarg>
#include <cstdio>

int32_t print_threshold = 1;

void set_print_threshold(int32_t value) { print_threshold = value; }

void console_print(int32_t level, const char *format, ...)
{
    // At threshold 1, levels 0 and 1 print; level 2 returns here before the variable arguments are
    // touched.
    if (level > print_threshold)
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
