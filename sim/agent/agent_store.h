// The simulated agent's data: channel variables, installation status,
// configuration values, the upstream queue, the message queue and the debug
// level. Every member may be called from any thread.
#ifndef ZEP_SIM_AGENT_STORE_H
#define ZEP_SIM_AGENT_STORE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Variable {
    uint32_t attribute = 0;
    std::string value;
};

struct InstallStatus {
    uint32_t status = 0, status2 = 0;
    std::string text;
};

enum class Lookup { found, missing, not_integer };

class AgentStore {
public:
    AgentStore(const std::string &download_dir,
               const std::vector<std::pair<std::string, std::string>> &config,
               const std::vector<std::string> &messages);

    // True when the variable is new or its attribute or value changed.
    bool set_variable(uint32_t channel, const std::string &name, const Variable &v);
    bool variable(uint32_t channel, const std::string &name, Variable &out) const;

    void set_install(const std::string &name, uint32_t version, const InstallStatus &s);
    bool install(const std::string &name, uint32_t version, InstallStatus &out) const;

    Lookup config_int(const std::string &name, uint32_t &out) const;
    bool config_text(const std::string &name, std::string &out) const;
    const std::string &download_dir() const { return download_dir_; }

    uint32_t queue_upstream(const std::string &name, const std::string &data);
    bool cancel_upstream(uint32_t id);

    void add_message(const std::string &text);
    // "id text\n" for each message not yet acknowledged.
    std::string pending_messages() const;
    bool message(const std::string &id, std::string &text) const;
    bool ack_message(const std::string &id);  // true when it was pending

    uint32_t debug_level() const;
    void set_debug_level(uint32_t level);

private:
    struct Message {
        std::string id, text;
        bool acked = false;
    };

    mutable std::mutex mu_;
    const std::string download_dir_;
    std::map<std::pair<uint32_t, std::string>, Variable> variables_;
    std::map<std::pair<std::string, uint32_t>, InstallStatus> installs_;
    std::map<std::string, std::string> config_;
    std::map<uint32_t, std::pair<std::string, std::string>> upstream_;
    std::vector<Message> messages_;
    uint32_t next_upstream_ = 1;
    uint32_t next_message_ = 1;
    uint32_t debug_level_ = 0;
};

}  // namespace sim

#endif
