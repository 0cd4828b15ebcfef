// What zepctl prints: short lines, or with --json nothing but JSON on
// standard output, one object per result or event, each flushed at once.
#ifndef ZEPCTL_ZC_OUTPUT_H
#define ZEPCTL_ZC_OUTPUT_H

#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zepctl {

using Json = nlohmann::json;

// Exit statuses, the same for every command.
enum Exit : int {
    exit_ok = 0,
    exit_failed = 1,       // the agent refused, or the operation failed
    exit_usage = 2,
    exit_unreachable = 3,  // no connection, or the agent went away
    exit_timed_out = 4,    // no answer within --timeout
    exit_check_failed = 5, // check --wait: the check ended in "Check failed"
};

bool valid_utf8(std::string_view bytes);

// Stores an agent's text under `key`. JSON strings hold Unicode only, so a
// byte that is not part of valid UTF-8 shows as U+FFFD there; then the exact
// bytes also go, as lower-case hex, under `key` + "_hex".
void put_text(Json &object, const std::string &key, std::string_view bytes);

// A text for a plain line: control characters (newlines too unless
// `keep_lines`) as \xHH so that one answer stays on its lines and cannot
// steer a terminal; every other byte as it is.
std::string plain_text(std::string_view bytes, bool keep_lines = false);

// Wide characters as UTF-8; a value that is no Unicode scalar becomes U+FFFD.
std::string utf8_from_wide(const std::wstring &wide);

// UTF-8 text as wide characters; a byte outside a valid sequence stands for
// itself (as in Latin-1).
std::wstring wide_from_utf8(std::string_view text);

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }

    // One result or event: the object with --json, else the line (a newline
    // is added). Safe from any thread.
    void emit(const Json &object, const std::string &line);
    // A failure: the error object with --json, and a line on standard error.
    void error(int code, std::string_view name, std::string_view message);

private:
    void write(const std::string &text);

    const bool json_;
    std::mutex mu_;
};

// Serialises an object the way zepctl prints it: one line, UTF-8.
std::string dump(const Json &object);

}  // namespace zepctl

#endif
