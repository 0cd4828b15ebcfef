// What the simulated agent knows about channels, checks, locks and its
// clients' notification registrations. Every member may be called from any
// thread.
#ifndef ZEP_SIM_AGENT_STATE_H
#define ZEP_SIM_AGENT_STATE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sim {

enum class Notify { progress, update, variable };

class AgentState {
public:
    explicit AgentState(int32_t comm_state) : comm_state_(comm_state) {}

    // Channels are known from their first subscription on; the version is
    // the number of downloads so far.
    void subscribe(const std::string &name, uint32_t value, uint32_t flags);
    bool unsubscribe(const std::string &name);
    std::vector<std::string> subscriptions() const;
    bool latest_version(const std::string &name, uint32_t &version) const;
    uint32_t record_download(const std::string &name);
    // "name version\n" for every channel downloaded at least once.
    std::string available_updates() const;

    void set_comm_state(int32_t state);
    int32_t comm_state() const;
    void count_check();
    bool statistic(const std::string &name, uint32_t &value) const;

    uint32_t lock(const std::string &name, uint32_t version, uint64_t session);
    bool unlock(uint32_t id);

    void session_opened(uint64_t session);
    void session_closed(uint64_t session);  // drops its locks and registrations

    void set_app(uint64_t session, const std::string &app);
    void add_registration(uint64_t session, Notify kind, const std::string &name, uint32_t channel);
    bool remove_registration(uint64_t session, Notify kind, const std::string &name, uint32_t channel);
    // Application names that want a notification, each once.
    std::set<std::string> targets(Notify kind, const std::string &name, uint32_t channel) const;

private:
    struct Channel {
        std::string name;
        bool subscribed = false;
        uint32_t value = 0, flags = 0, version = 0;
    };
    struct Lock {
        std::string name;
        uint32_t version = 0;
        uint64_t session = 0;
    };
    struct Client {
        std::string app;
        bool progress = false;
        std::set<std::string> updates;
        std::set<uint32_t> channels;
    };

    Channel *find(const std::string &name);
    const Channel *find(const std::string &name) const;

    mutable std::mutex mu_;
    std::vector<Channel> channels_;  // in order of first subscription
    std::map<uint32_t, Lock> locks_;
    std::map<uint64_t, Client> clients_;
    uint32_t next_lock_ = 1;
    int32_t comm_state_;
    uint32_t checks_ = 0, downloads_ = 0;
};

}  // namespace sim

#endif
