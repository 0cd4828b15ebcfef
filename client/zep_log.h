// The client library's own log, its result-code names and the mapping of
// the agent's status values to result codes.
//
// The log is silent until a destination is chosen (zep_log_open, or
// zep_log_close at logoff, which leaves it on standard error). Any thread may
// log: each line (time stamp and message) is written whole, with one write,
// while the destination is being changed too.
#ifndef TRZEP_CLIENT_ZEP_LOG_H
#define TRZEP_CLIENT_ZEP_LOG_H

#include <atomic>
#include <cstdint>
#include <cstdio>

// Destination of the log; null (the start) means messages are discarded.
// Changed only through zep_log_open and zep_log_close.
extern std::atomic<FILE *> hlog;

// Threshold: a message is written when its level is at least this, both
// compared as unsigned 32-bit numbers (so a negative level writes nothing).
// Default 3; set by the option "debug_level".
extern std::atomic<int32_t> log_level;

// Writes "<first 24 characters of ctime>: <message>" to `hlog` and flushes.
// The message carries its own trailing newline where it has one.
void zep_log(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Closes a previous log file, then sends the log to the file at `path`,
// opened with the fopen `mode` ("a+t" for the "log_file" option). A null
// path, a null mode or a file that cannot be opened leave it on standard
// error.
void zep_log_open(const char *path, const char *mode);

// Closes a log file (never standard error) and sends the log to standard
// error.
void zep_log_close(void);

// Name of a result code: "TRZEP_OK" .. "TRZEP_INVALID_PARAMETER" for 0..6,
// "unknown error code" for anything else (7 included). A constant text that
// stays valid; any thread may call it.
const char *zep_result_name(int code);

// Result code for a status value of the agent's status reply: 0 is TRZEP_OK,
// 1-4, 10, 11 and 250 TRZEP_INTERNAL_ERROR, 31 TRZEP_INVALID_PARAMETER, every
// other value TRZEP_ERROR.
int zep_status_to_result(int32_t status);

#endif
