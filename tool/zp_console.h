// Levelled console output of zepprogress: every tool message goes through
// console_print, which shows it when its level is at most the threshold.
#ifndef ZEPPROGRESS_ZP_CONSOLE_H
#define ZEPPROGRESS_ZP_CONSOLE_H

#include <cstdint>

// Level limit of console_print; 1 until the command line has been parsed.
extern int32_t print_threshold;

void set_print_threshold(int32_t value);

// Writes the formatted text to standard output when `level` is at most the
// threshold (a signed comparison: a negative threshold shows nothing). Adds no
// prefix or newline and does not flush.
void console_print(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
