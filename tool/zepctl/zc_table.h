// The command table of zepctl: every command with its arguments, options and
// handler. Help, parsing and the shell completion are all made from it.
#ifndef ZEPCTL_ZC_TABLE_H
#define ZEPCTL_ZC_TABLE_H

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zepctl {

struct Context;

// A command line that parses but does not make sense; exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a value must look like; checked while parsing, so a handler only
// ever sees well-formed numbers.
enum class Kind { text, i32, u32, word };

enum class Count { one, optional, many };

struct ArgRow {
    const char *name;  // shown in help as NAME
    Kind kind;
    Count count;
    const char *help;
};

// An option of one command. `value` null: a switch.
struct FlagRow {
    const char *name;   // without dashes: "second" is --second
    const char *value;  // placeholder of its value, e.g. "N"
    Kind kind;
    bool repeat;
    const char *help;
};

// The parsed words of one command, by argument or option name.
struct Invocation {
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, bool> switches;

    bool has(const std::string &name) const;
    const std::string &text(const std::string &name) const;
    const std::vector<std::string> &list(const std::string &name) const;
    int32_t i32(const std::string &name, int32_t fallback = 0) const;
    uint32_t u32(const std::string &name, uint32_t fallback = 0) const;
    bool on(const std::string &name) const;
};

using Handler = int (*)(Context &, const Invocation &);

struct CommandRow {
    std::string_view path;  // "var get": a group and its command
    const char *summary;
    std::span<const ArgRow> args;
    std::span<const FlagRow> flags;
    Handler run;
};

std::span<const CommandRow> commands();

// An option of zepctl itself. `value` null: a switch.
struct GlobalRow {
    const char *names;      // "-C,--api-socket"
    const char *value;      // placeholder of its value
    const char *completes;  // how bash completes the value: "file", "dir", a word list, or ""
    const char *help;
    bool attached = false;  // the value only as --name=VALUE; alone, a switch
};

std::span<const GlobalRow> global_options();

// "var" and "get" of "var get"; both "state" for "state".
inline std::string_view first_word(std::string_view path) { return path.substr(0, path.find(' ')); }
inline std::string_view last_word(std::string_view path)
{
    const size_t space = path.find(' ');
    return space == std::string_view::npos ? path : path.substr(space + 1);
}

// Summary of a group word ("var", "messages"...).
const char *group_summary(std::string_view group);

// A value of `kind` read from `text`; false when it is not one.
bool parse_i32(const std::string &text, int32_t &out);
bool parse_u32(const std::string &text, uint32_t &out);

}  // namespace zepctl

#endif
