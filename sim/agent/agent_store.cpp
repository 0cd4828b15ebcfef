/*
 * Holds the agent's data in maps and one message list, guarded by a single mutex that is not
 * recursive: a method that builds on another, as config_int does on config_text, must not hold it
 * during the call. Lookups copy their result out under the lock and leave the caller's place alone
 * when nothing is found. Configuration is filled by the constructor and only read afterwards,
 * while the other data changes as requests come in.
 */
#include "agent_store.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace sim {
namespace {

// Configuration values every simulated agent starts with; --config adds to
// and replaces them.
constexpr std::pair<std::string_view, std::string_view> kDefaultConfig[] = {
    {"checkinterval", "3600"},
    {"maxdownloads", "4"},
    {"serverurl", "https://updates.example.invalid/zep"},
};

// Accepts decimal text from INT32_MIN to UINT32_MAX, so signed and unsigned settings share one
// 32-bit result: "-1" and "4294967295" both give 0xFFFFFFFF. Text such as "12x" fails, and out is
// written on success only.
bool parse_int(const std::string &text, uint32_t &out)
{
    // strtoll would turn an empty text into 0 with end at the terminator, which the test below
    // would accept.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

AgentStore::AgentStore(const std::string &download_dir,
                       const std::vector<std::pair<std::string, std::string>> &config,
                       const std::vector<std::string> &messages)
    : download_dir_(download_dir)
{
    // Later assignments win: the defaults come first, then the download directory, then the
    // caller's pairs. A "downloaddir" pair changes the configuration value but not what
    // download_dir() returns.
    for (const auto &[name, value] : kDefaultConfig)
        config_[std::string(name)] = std::string(value);
    config_["downloaddir"] = download_dir;
    for (const auto &[name, value] : config)
        config_[name] = value;
    for (const auto &text : messages)
        add_message(text);
}

bool AgentStore::set_variable(uint32_t channel, const std::string &name, const Variable &v)
{
    std::lock_guard lock(mu_);
    // try_emplace leaves an existing entry as it is, so the old attribute and value can still be
    // compared before they are overwritten.
    auto [it, added] = variables_.try_emplace({channel, name}, v);
    if (added)
        return true;
    const bool changed = it->second.attribute != v.attribute || it->second.value != v.value;
    it->second = v;
    return changed;
}

bool AgentStore::variable(uint32_t channel, const std::string &name, Variable &out) const
{
    std::lock_guard lock(mu_);
    auto it = variables_.find({channel, name});
    if (it == variables_.end())
        return false;
    out = it->second;
    return true;
}

void AgentStore::set_install(const std::string &name, uint32_t version, const InstallStatus &s)
{
    std::lock_guard lock(mu_);
    installs_[{name, version}] = s;
}

bool AgentStore::install(const std::string &name, uint32_t version, InstallStatus &out) const
{
    std::lock_guard lock(mu_);
    auto it = installs_.find({name, version});
    if (it == installs_.end())
        return false;
    out = it->second;
    return true;
}

Lookup AgentStore::config_int(const std::string &name, uint32_t &out) const
{
    std::string text;
    if (!config_text(name, text))
        return Lookup::missing;
    // Parsing works on the copy, outside the lock. A value that exists but is no number, such as
    // the default serverurl, is told apart from a missing name.
    return parse_int(text, out) ? Lookup::found : Lookup::not_integer;
}

bool AgentStore::config_text(const std::string &name, std::string &out) const
{
    std::lock_guard lock(mu_);
    auto it = config_.find(name);
    if (it == config_.end())
        return false;
    out = it->second;
    return true;
}

uint32_t AgentStore::queue_upstream(const std::string &name, const std::string &data)
{
    std::lock_guard lock(mu_);
    // Keeps ids between 1 and 4294967294; after the highest one, numbering starts again at 1.
    if (next_upstream_ == 0 || next_upstream_ == UINT32_MAX)
        next_upstream_ = 1;
    const uint32_t id = next_upstream_++;
    upstream_[id] = {name, data};
    return id;
}

bool AgentStore::cancel_upstream(uint32_t id)
{
    std::lock_guard lock(mu_);
    return upstream_.erase(id) == 1;
}

void AgentStore::add_message(const std::string &text)
{
    std::lock_guard lock(mu_);
    // Ids are decimal texts counted from "1", and the constructor's messages take the first ones.
    messages_.push_back(Message{std::to_string(next_message_++), text});
}

std::string AgentStore::pending_messages() const
{
    std::lock_guard lock(mu_);
    std::string list;
    for (const auto &m : messages_)
        if (!m.acked)
            list += m.id + " " + m.text + "\n";
    return list;
}

bool AgentStore::message(const std::string &id, std::string &text) const
{
    std::lock_guard lock(mu_);
    // Acknowledged messages are found too, since acknowledging only takes them off the pending
    // list.
    for (const auto &m : messages_)
        if (m.id == id) {
            text = m.text;
            return true;
        }
    return false;
}

bool AgentStore::ack_message(const std::string &id)
{
    std::lock_guard lock(mu_);
    for (auto &m : messages_)
        if (m.id == id && !m.acked) {
            m.acked = true;
            return true;
        }
    return false;
}

uint32_t AgentStore::debug_level() const
{
    std::lock_guard lock(mu_);
    return debug_level_;
}

void AgentStore::set_debug_level(uint32_t level)
{
    std::lock_guard lock(mu_);
    debug_level_ = level;
}

}  // namespace sim
