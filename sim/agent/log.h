// Lines on standard error, each written whole by one call.
#ifndef ZEP_SIM_LOG_H
#define ZEP_SIM_LOG_H

namespace sim {

// Enables or disables trace lines (--log); warnings are always written.
void log_enable(bool on);
bool log_enabled();
// "zep-agent-sim: " followed by the formatted text and a newline.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim

#endif
