// Process-wide configuration options.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/zep_context.h"
#include "client/zep_log.h"
#include "trzep/trl_alloc.h"

// Keeps the process-wide settings and changes them by key: TRZEP_SetConfigOption finds the key in
// a table, and apply reads the untyped value in the form that option expects. The three texts are
// null until set and then own heap copies. These are plain variables written without a lock here,
// so options must not be set while another thread reads them.
char *config_zep_socket = nullptr;
char *config_api_socket = nullptr;
char *config_notify_dir = nullptr;
int32_t use_trhub_transport = -1;
uint32_t config_request_timeout_ms = 0;

namespace {

enum class zep_option {
    log_file,
    log_stdout,
    debug_level,
    trzep_socket,
    api_socket,
    use_trhub,
    request_timeout,
    notify_dir,
};

struct zep_option_key {
    std::string_view key;
    zep_option option;
};

// Keys are compared whole and case-sensitively, in this order.
constexpr zep_option_key zep_option_keys[] = {
    {"log_file", zep_option::log_file},
    {"log_stdout", zep_option::log_stdout},
    {"debug_level", zep_option::debug_level},
    {"trzep_socket", zep_option::trzep_socket},
    {"api_socket", zep_option::api_socket},
    {"use_transport_trhub", zep_option::use_trhub},
    {"request_timeout_ms", zep_option::request_timeout},
    {"notify_dir", zep_option::notify_dir},
};

// Frees the old text before storing a copy of the new one, so a pointer read earlier from the
// setting must not be used after this. The value must be NUL-terminated, as no length is passed.
void replace_text(char **setting, const void *value)
{
    std::free(*setting);
    *setting = xstrdup(static_cast<const char *>(value));
}

// The leading decimal number of `text` (sign and leading blanks allowed), 0
// when there is none; out-of-range numbers are clamped.
int32_t leading_number(const char *text)
{
    // Where long has 64 bits, the range checks must come before the cast: "3000000000" gives
    // 2147483647 instead of wrapping.
    const long number = std::strtol(text, nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

// The leading decimal number of `text` as a time limit: 0 when there is none
// or it is negative, UINT32_MAX when it is larger.
uint32_t leading_milliseconds(const char *text)
{
    // Read in a signed type wider than the result, so "-5" gives 0 and "5000000000" gives
    // 4294967295; "1500ms" gives 1500.
    const long long number = std::strtoll(text, nullptr, 10);
    if (number <= 0)
        return 0;
    if (number > static_cast<long long>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<uint32_t>(number);
}

// A missing value leaves the setting as it was.
void apply(zep_option option, const void *value, size_t length)
{
    // log_stdout is let through because it never reads the value.
    if (value == nullptr && option != zep_option::log_stdout)
        return;
    switch (option) {
    case zep_option::log_file:
        zep_log_open(static_cast<const char *>(value), "a+t");
        return;
    case zep_option::log_stdout:
        zep_log_open(nullptr, "a+t");
        return;
    case zep_option::debug_level:
        log_level = leading_number(static_cast<const char *>(value));
        return;
    case zep_option::trzep_socket:
        replace_text(&config_zep_socket, value);
        return;
    case zep_option::api_socket:
        replace_text(&config_api_socket, value);
        return;
    case zep_option::use_trhub:
        // Unlike the other options this one takes the raw bytes of an int32_t, not text; any other
        // length leaves the setting as it was.
        if (length == sizeof(int32_t))
            std::memcpy(&use_trhub_transport, value, sizeof(int32_t));
        return;
    case zep_option::request_timeout:
        config_request_timeout_ms = leading_milliseconds(static_cast<const char *>(value));
        return;
    case zep_option::notify_dir:
        replace_text(&config_notify_dir, value);
        return;
    }
}

}  // namespace

extern "C" int TRZEP_SetConfigOption(const char *key, const void *value, size_t length)
{
    if (key != nullptr) {
        const std::string_view wanted(key);
        for (const zep_option_key &entry : zep_option_keys) {
            if (entry.key == wanted) {
                apply(entry.option, value, length);
                // 1 means the key is known, not that the setting changed: a null value can be
                // ignored by apply and still end here.
                return 1;
            }
        }
    }
    zep_log(1, "invalid configuration option specified");
    return 0;
}
