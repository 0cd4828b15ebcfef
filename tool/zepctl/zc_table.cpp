/*
 * Holds the command line's vocabulary as constant tables and gives typed access to the words
 * parsed against it. Command rows point at argument and option rows through spans and carry the
 * handler to run. Row names double as the keys under which Invocation files values and switches,
 * so a renamed row and the lookups for it must change together. The number parsers write their
 * output only on success, and Invocation's numeric getters turn a failure into the caller's
 * fallback.
 */
#include "zc_table.h"

#include <cerrno>
#include <cstdlib>

#include "zc_ops.h"

namespace zepctl {
namespace {

constexpr ArgRow kName[] = {{"NAME", Kind::text, Count::one, "statistic name, e.g. zepcommstate"}};
constexpr ArgRow kConfigName[] = {{"NAME", Kind::text, Count::one, "configuration name"}};
constexpr ArgRow kUpdateName[] = {{"NAME", Kind::text, Count::one, "update (channel) name"}};
constexpr ArgRow kUpdate[] = {
    {"NAME", Kind::text, Count::one, "update (channel) name"},
    {"VERSION", Kind::i32, Count::one, "update version"},
};
constexpr ArgRow kLevel[] = {{"N", Kind::u32, Count::one, "debug level to set (0 to 99)"}};
constexpr ArgRow kChannel[] = {{"CHANNEL", Kind::text, Count::one, "channel name"}};
constexpr ArgRow kChannels[] = {
    {"CHANNEL", Kind::text, Count::many, "with --wait: channels to subscribe before the check"}};
constexpr ArgRow kVarGet[] = {
    {"CHANNEL", Kind::u32, Count::one, "channel number"},
    {"NAME", Kind::text, Count::one, "variable name"},
};
constexpr ArgRow kVarSet[] = {
    {"CHANNEL", Kind::u32, Count::one, "channel number"},
    {"NAME", Kind::text, Count::one, "variable name"},
    {"VALUE", Kind::text, Count::one, "new value (any bytes but NUL)"},
};
constexpr ArgRow kInstallSet[] = {
    {"NAME", Kind::text, Count::one, "update name"},
    {"VERSION", Kind::i32, Count::one, "update version"},
    {"STATUS", Kind::i32, Count::one, "first status value"},
    {"STATUS2", Kind::i32, Count::one, "second status value"},
    {"TEXT", Kind::text, Count::optional, "status text (default empty)"},
};
constexpr ArgRow kLock[] = {
    {"NAME", Kind::text, Count::one, "update name"},
    {"VERSION", Kind::i32, Count::one, "update version"},
    {"COMMAND", Kind::word, Count::many, "command to run while the lock is held, after --"},
};
constexpr ArgRow kQueue[] = {
    {"NAME", Kind::text, Count::one, "item name"},
    {"VALUE1", Kind::i32, Count::one, "first value passed to the agent"},
    {"VALUE2", Kind::i32, Count::one, "second value passed to the agent"},
    {"DATA", Kind::text, Count::one, "item data"},
};
constexpr ArgRow kId[] = {{"ID", Kind::u32, Count::one, "identifier of the upstream item"}};
constexpr ArgRow kMessageId[] = {{"ID", Kind::text, Count::one, "message identifier"}};

// The null placeholder makes this a switch: there is no value for Kind::text to describe, and its
// state is read with on(), not text().
constexpr FlagRow kSecond[] = {{"second", nullptr, Kind::text, false, "read the second configuration store"}};
constexpr FlagRow kWide[] = {{"wide", nullptr, Kind::text, false, "ask for the location as wide characters"}};
constexpr FlagRow kFlags[] = {{"flags", "N", Kind::u32, false, "subscribe with these flags"}};
constexpr FlagRow kWait[] = {
    {"wait", nullptr, Kind::text, false,
     "follow the check to its end; exit 0 when it is done, 5 when it failed"}};
constexpr FlagRow kAttribute[] = {{"attribute", "N", Kind::i32, false, "attribute of the value (default 0)"}};
constexpr FlagRow kOption[] = {{"option", "N", Kind::i32, false, "lock option passed to the agent (default 0)"}};
constexpr FlagRow kQueueWide[] = {{"wide", nullptr, Kind::text, false, "send the name as wide characters"}};
// The first two options may repeat, so their values are read with list(): "--updates a --updates
// b" gives both, while text() would give only "a".
constexpr FlagRow kWatch[] = {
    {"updates", "NAME", Kind::text, true, "update notifications of NAME"},
    {"variable", "CHANNEL", Kind::u32, true, "changes of the variables of channel number CHANNEL"},
    {"progress", nullptr, Kind::text, false, "progress notifications"},
};

// A path with a space is a group and its command, and the group word needs its own row in kGroups
// to have a summary. {} is a span with no rows. Spans do not own what they point at, so the row
// arrays must have static storage, as they do here.
constexpr CommandRow kCommands[] = {
    {"state", "the communication state (number and name)", {}, {}, run_state},
    {"stats", "a statistic of the agent", kName, {}, run_stats},
    {"config", "a configuration integer", kConfigName, {}, run_config},
    {"config-string", "a configuration text", kConfigName, kSecond, run_config_string},
    {"latest-version", "the latest version of an update", kUpdateName, {}, run_latest_version},
    {"location", "where an update is stored", kUpdate, kWide, run_location},
    {"available", "the list of available updates", {}, {}, run_available},
    {"debug-level", "set the agent's debug level", kLevel, {}, run_debug_level},
    {"subscribe", "subscribe to an update channel", kChannel, kFlags, run_subscribe},
    {"unsubscribe", "end a subscription", kChannel, {}, run_unsubscribe},
    {"check", "ask for a check now (--wait: and follow it)", kChannels, kWait, run_check},
    {"var get", "a channel variable", kVarGet, {}, run_var_get},
    {"var set", "set a channel variable", kVarSet, kAttribute, run_var_set},
    {"install-status get", "the installation status of an update", kUpdate, {}, run_install_get},
    {"install-status set", "report the installation status of an update", kInstallSet, {}, run_install_set},
    {"lock", "run a command while holding the update lock", kLock, kOption, run_lock},
    {"upstream queue", "queue an item for upstream delivery", kQueue, kQueueWide, run_upstream_queue},
    {"upstream cancel", "cancel an upstream item", kId, {}, run_upstream_cancel},
    {"messages list", "the pending messages", {}, {}, run_messages_list},
    {"messages get", "one message", kMessageId, {}, run_messages_get},
    {"messages ack", "acknowledge a message", kMessageId, {}, run_messages_ack},
    {"watch", "follow notifications until interrupted or the channel closes", {}, kWatch, run_watch},
};

// Only the verbose row sets `attached`; the others keep the default false. In "-v state" the word
// "state" is therefore not taken as LEVEL.
constexpr GlobalRow kGlobals[] = {
    {"-C,--api-socket", "PATH", "file", "the agent's API socket (default: the library's)"},
    {"--notify-dir", "DIR", "dir", "folder of the agent's notification pipes (default: the library's)"},
    {"--timeout", "MS", "", "time limit of each request in ms; 0: none (default 5000)"},
    {"--json", nullptr, "", "print only JSON on standard output"},
    {"-v,--verbose", "LEVEL", "", "library log on standard error; -v is --verbose=1", true},
    {"--transport", "HOW", "auto socket management-agent", "auto, socket or management-agent"},
};

struct GroupRow {
    std::string_view name;
    const char *summary;
};

constexpr GroupRow kGroups[] = {
    {"var", "channel variables"},
    {"install-status", "installation status of updates"},
    {"upstream", "the upstream queue"},
    {"messages", "the agent's message queue"},
};

// Targets for the references list() and text() return when there is no value; a reference to a
// temporary would dangle once the call ended.
const std::vector<std::string> kNone;
const std::string kEmpty;

}  // namespace

std::span<const CommandRow> commands() { return kCommands; }

std::span<const GlobalRow> global_options() { return kGlobals; }

const char *group_summary(std::string_view group)
{
    for (const auto &g : kGroups)
        if (g.name == group)
            return g.summary;
    // An unknown word gives an empty text, not null, so the result can be printed without a check.
    return "";
}

// The whole text must be one decimal number: "12x" stops at the x and fails. Leading blanks and a
// sign are accepted, so " +7" gives 7. On failure `out` keeps its old value.
bool parse_i32(const std::string &text, int32_t &out)
{
    // strtoll converts nothing here, yet leaves `end` on the terminating NUL and sets no range
    // error, so an empty text would pass as 0.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but never clears it; a leftover error would make a good
    // number fail.
    errno = 0;
    char *end = nullptr;
    // Read into a wider type so that the range test can see the excess: 2147483648 fits in `v` and
    // is then refused as above INT32_MAX.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parse_u32(const std::string &text, uint32_t &out)
{
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-18446744073709551615"
    // would become 1 and pass the range test. Requiring a digit first prevents that, and also
    // refuses the leading blanks and plus sign that parse_i32 takes.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool Invocation::has(const std::string &name) const
{
    const auto it = values.find(name);
    // A name filed with an empty list counts as absent, but one holding a single empty string
    // counts as given.
    return it != values.end() && !it->second.empty();
}

const std::string &Invocation::text(const std::string &name) const
{
    const auto &l = list(name);
    return l.empty() ? kEmpty : l.front();
}

const std::vector<std::string> &Invocation::list(const std::string &name) const
{
    // find() leaves the map as it is; operator[] would insert the missing name and cannot be used
    // in a const method.
    const auto it = values.find(name);
    return it == values.end() ? kNone : it->second;
}

int32_t Invocation::i32(const std::string &name, int32_t fallback) const
{
    int32_t v = fallback;
    // With fallback 7, "12" gives 12, while a missing name or "12x" gives 7. Of several values
    // only the first is read.
    return has(name) && parse_i32(text(name), v) ? v : fallback;
}

uint32_t Invocation::u32(const std::string &name, uint32_t fallback) const
{
    uint32_t v = fallback;
    return has(name) && parse_u32(text(name), v) ? v : fallback;
}

bool Invocation::on(const std::string &name) const
{
    const auto it = switches.find(name);
    return it != switches.end() && it->second;
}

}  // namespace zepctl
