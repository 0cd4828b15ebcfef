/*
 * Keeps the agent's channels, locks and client sessions behind one mutex, which the public methods
 * take and the private lookups expect to be held already. A channel entry outlives its
 * subscription, so its downloads stay counted across unsubscribing. Sessions tie the rest
 * together: registrations sit in a client entry, locks carry their session's number, and closing
 * the session drops both. Results leave as copies, so callers can send or print them after the
 * mutex is released.
 */
#include "agent_state.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "protocol.h"

namespace sim {
namespace {

enum class Stat { comm_state, app_state, checks, downloads, subscriptions, clients };

constexpr std::pair<std::string_view, Stat> kStatistics[] = {
    {"zepcommstate", Stat::comm_state},
    {"zepappstate", Stat::app_state},
    {"zepchecks", Stat::checks},
    {"zepdownloads", Stat::downloads},
    {"zepsubscriptions", Stat::subscriptions},
    {"zepclients", Stat::clients},
};

}  // namespace

// Linear search by exact name. The caller must hold mu_, and the pointer lasts only until
// channels_ grows, since emplace_back may move the elements.
AgentState::Channel *AgentState::find(const std::string &name)
{
    for (auto &c : channels_)
        if (c.name == name)
            return &c;
    return nullptr;
}

const AgentState::Channel *AgentState::find(const std::string &name) const
{
    // The cast lets both overloads share one search; the search changes nothing, and the result is
    // const again.
    return const_cast<AgentState *>(this)->find(name);
}

void AgentState::subscribe(const std::string &name, uint32_t value, uint32_t flags)
{
    std::lock_guard lock(mu_);
    Channel *c = find(name);
    if (c == nullptr)
        c = &channels_.emplace_back(Channel{name});
    // Subscribing again overwrites value and flags but leaves version alone, so a channel at
    // version 3 is still at 3 afterwards.
    c->subscribed = true;
    c->value = value;
    c->flags = flags;
}

bool AgentState::unsubscribe(const std::string &name)
{
    std::lock_guard lock(mu_);
    Channel *c = find(name);
    if (c == nullptr || !c->subscribed)
        return false;
    // Only the flag is cleared. Erasing the entry would lose the version and the channel's place
    // in the order.
    c->subscribed = false;
    return true;
}

std::vector<std::string> AgentState::subscriptions() const
{
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto &c : channels_)
        if (c.subscribed)
            names.push_back(c.name);
    return names;
}

bool AgentState::latest_version(const std::string &name, uint32_t &version) const
{
    std::lock_guard lock(mu_);
    const Channel *c = find(name);
    // A known channel without downloads succeeds with version 0; an unknown name fails and leaves
    // the caller's version untouched.
    if (c == nullptr)
        return false;
    version = c->version;
    return true;
}

uint32_t AgentState::record_download(const std::string &name)
{
    std::lock_guard lock(mu_);
    Channel *c = find(name);
    if (c == nullptr)  // subscribed when the check began, so known
        c = &channels_.emplace_back(Channel{name});
    ++downloads_;
    // The increment comes first, so the first download of a channel returns 1 and the stored
    // version always equals the returned one.
    return ++c->version;
}

std::string AgentState::available_updates() const
{
    std::lock_guard lock(mu_);
    std::string list;
    for (const auto &c : channels_)
        if (c.version > 0)
            list += c.name + " " + std::to_string(c.version) + "\n";
    return list;
}

void AgentState::set_comm_state(int32_t state)
{
    std::lock_guard lock(mu_);
    comm_state_ = state;
}

int32_t AgentState::comm_state() const
{
    std::lock_guard lock(mu_);
    return comm_state_;
}

void AgentState::count_check()
{
    std::lock_guard lock(mu_);
    ++checks_;
}

bool AgentState::statistic(const std::string &name, uint32_t &value) const
{
    // The table is constant, so it is searched before the lock is taken; an unknown name leaves
    // value untouched.
    const auto *row = std::find_if(std::begin(kStatistics), std::end(kStatistics),
                                   [&](const auto &r) { return r.first == name; });
    if (row == std::end(kStatistics))
        return false;
    std::lock_guard lock(mu_);
    switch (row->second) {
    // A negative state keeps its bit pattern in the unsigned result: -1 becomes 4294967295.
    case Stat::comm_state: value = uint32_t(comm_state_); break;
    case Stat::app_state: value = uint32_t(kAppEnabled); break;
    case Stat::checks: value = checks_; break;
    case Stat::downloads: value = downloads_; break;
    case Stat::subscriptions:
        value = uint32_t(std::count_if(channels_.begin(), channels_.end(),
                                       [](const Channel &c) { return c.subscribed; }));
        break;
    case Stat::clients: value = uint32_t(clients_.size()); break;
    }
    return true;
}

uint32_t AgentState::lock(const std::string &name, uint32_t version, uint64_t session)
{
    std::lock_guard lock(mu_);
    // 0 and 0xFFFFFFFF are never handed out: clients take the latter as "no lock".
    if (next_lock_ == 0 || next_lock_ == UINT32_MAX)
        next_lock_ = 1;
    // Ids run from 1 to 4294967294 and then start again at 1.
    const uint32_t id = next_lock_++;
    locks_[id] = Lock{name, version, session};
    return id;
}

bool AgentState::unlock(uint32_t id)
{
    std::lock_guard lock(mu_);
    return locks_.erase(id) == 1;
}

void AgentState::session_opened(uint64_t session)
{
    std::lock_guard lock(mu_);
    // Indexing the map is enough to create an empty entry, so the session counts in zepclients
    // before it registers for anything.
    clients_[session];
}

void AgentState::session_closed(uint64_t session)
{
    std::lock_guard lock(mu_);
    clients_.erase(session);
    // Locks are keyed by id, not by session, so the whole map is scanned for those the session
    // still holds.
    std::erase_if(locks_, [&](const auto &entry) { return entry.second.session == session; });
}

void AgentState::set_app(uint64_t session, const std::string &app)
{
    std::lock_guard lock(mu_);
    clients_[session].app = app;
}

void AgentState::add_registration(uint64_t session, Notify kind, const std::string &name,
                                  uint32_t channel)
{
    std::lock_guard lock(mu_);
    Client &c = clients_[session];
    switch (kind) {
    case Notify::progress: c.progress = true; break;
    case Notify::update: c.updates.insert(name); break;
    case Notify::variable: c.channels.insert(channel); break;
    }
}

bool AgentState::remove_registration(uint64_t session, Notify kind, const std::string &name,
                                     uint32_t channel)
{
    std::lock_guard lock(mu_);
    Client &c = clients_[session];
    switch (kind) {
    // exchange yields the earlier flag, so removing twice gives true and then false, just as the
    // erase counts do for the two sets.
    case Notify::progress: return std::exchange(c.progress, false);
    case Notify::update: return c.updates.erase(name) == 1;
    case Notify::variable: return c.channels.erase(channel) == 1;
    }
    return false;
}

std::set<std::string> AgentState::targets(Notify kind, const std::string &name, uint32_t channel) const
{
    std::lock_guard lock(mu_);
    std::set<std::string> apps;
    for (const auto &[id, c] : clients_) {
        bool wanted = false;
        switch (kind) {
        case Notify::progress: wanted = c.progress; break;
        case Notify::update: wanted = c.updates.count(name) == 1; break;
        case Notify::variable: wanted = c.channels.count(channel) == 1; break;
        }
        // A session that has not given its application name cannot be addressed and is skipped.
        // Two sessions with the same name merge into one set entry, so that application is listed
        // once.
        if (wanted && !c.app.empty())
            apps.insert(c.app);
    }
    return apps;
}

}  // namespace sim
