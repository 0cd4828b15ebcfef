// Our own stand-in for the management-agent library libtrhubapi.so, for tests
// and demos only (never installed). It plays the management agent inside the
// calling process:
//  - messages sent to the update agent's address travel over a Unix stream
//    connection to the agent's API socket, speaking the client's frame
//    protocol; the reply frames become the message's response data;
//  - frames the agent writes outside an exchange, and messages written to an
//    optional control socket, wait in the module's message pump, whose
//    descriptor is readable while they wait.
//
// Settings, read from the environment once:
//  TRHUB_STANDIN_AGENT_SOCKET   agent API socket (default the agent's default)
//  TRHUB_STANDIN_AGENT_OID      the agent's address (default 1.3.6.1.4.1.32473.42.20)
//  TRHUB_STANDIN_CONTROL_SOCKET a socket the first pump listens on; each record
//                               written there (32-bit big-endian length of what
//                               follows, 32-bit big-endian message id, data) is
//                               queued as a message of that id
//  TRHUB_STANDIN_TRACE          file to which every entry call appends its name
// and knobs that make one step fail (numbers in C notation):
//  TRHUB_STANDIN_API_VERSION    what TRHUBGetApiVersion reports (default 256)
//  TRHUB_STANDIN_INIT_STATUS    result of TRHUBInitialize
//  TRHUB_STANDIN_QRV_STATUS     result of QrvInitialize
//  TRHUB_STANDIN_FAIL_OID       QrvCreatePolicyOID refuses OID texts that begin so
//  TRHUB_STANDIN_REGISTER_STATUS result of TRHUBRegisterModule
//  TRHUB_STANDIN_PROBE_RESULT   result of every QrvGetPolicy (an object is
//                               handed out with it)
//  TRHUB_STANDIN_PUMP_STATUS    result of TRHUBInitMessagePump
//  TRHUB_STANDIN_PING_STATUS    result of sending a ping to the agent
//  TRHUB_STANDIN_REQUEST_STATUS result of sending a request to the agent
#ifndef TRZEP_SIM_TRHUBAPI_STANDIN_H
#define TRZEP_SIM_TRHUBAPI_STANDIN_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trhub/zep_trhub_api.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

// Results of the policy (Qrv) entries.
constexpr int64_t QRV_OK = 0;
constexpr int64_t QRV_INVALID = -501;
constexpr int64_t QRV_BUFFER_TOO_SMALL = -502;
constexpr int64_t QRV_WRONG_KIND = -503;

namespace standin {

struct settings {
    std::string agent_socket;
    std::string agent_oid;
    std::string control_socket;
    std::string trace;
    int64_t api_version;
    std::optional<int64_t> init_status, qrv_status, register_status, probe_result, pump_status,
        ping_status, request_status;
    std::optional<std::string> fail_oid;
};
const settings &config();

// Appends "name detail\n" to the trace file, when one is set.
void trace(const char *name, const std::string &detail = "");

struct cell {
    bool is_int = false;
    int64_t number = 0;
    std::string text;
};

struct value {
    enum class kind { none, number, text, table } what = kind::none;
    int64_t number = 0;
    std::string text;
    std::vector<std::vector<cell>> rows;
};

struct pump_state;

}  // namespace standin

struct qrv_object {
    std::string oid;
    standin::value value;
};

struct trhub_message {
    uint32_t id = 0;
    std::string data;
    std::string response;
    std::string sender;
};

struct trhub_module {
    std::string name;
    // The agent connection; link_lock is held for a whole exchange.
    std::mutex link_lock;
    int agent_fd = -1;
    std::string pushed;  // bytes of a pushed frame not yet whole
    std::shared_ptr<standin::pump_state> pump;
    // OIDs whose changes this module watches, and the changes seen.
    std::mutex changes_lock;
    std::vector<std::string> watched;
    std::deque<qrv_object> changes;
};

namespace standin {

struct pump_state {
    trhub_pump head{};  // the record handed out; must stay first
    trhub_module *module = nullptr;
    int epoll_fd = -1;
    int event_fd = -1;  // readable while `queue` is not empty
    int listen_fd = -1;
    std::string listen_path;
    std::mutex lock;  // guards the fields below
    std::map<int, std::string> control;  // control connections and their partial bytes
    std::deque<std::unique_ptr<trhub_message>> queue;
};

// Live modules and pumps; lookups keep an object alive while it is used.
std::shared_ptr<trhub_module> find_module(trhub_module *module);
std::shared_ptr<pump_state> find_pump(trhub_pump *pump);
std::shared_ptr<trhub_module> find_module_named(const std::string &name);
void add_module(const std::shared_ptr<trhub_module> &module);
void remove_module(trhub_module *module);
void add_pump(const std::shared_ptr<pump_state> &pump);

// Objects and messages handed to callers, released by them; what is left
// when the library is unloaded is released then.
qrv_object *hand_out(qrv_object object);
void take_back(qrv_object *object);
trhub_message *hand_out(uint32_t id);
void take_back(trhub_message *message);

// Pumps.
std::shared_ptr<pump_state> make_pump(trhub_module *module);
void close_pump(pump_state &pump);
void queue_message(pump_state &pump, std::unique_ptr<trhub_message> message);
void watch_fd(pump_state &pump, int fd);
void unwatch_fd(pump_state &pump, int fd);

// The agent link of a module; the callers hold link_lock.
bool link_connect(trhub_module &module);
void link_close(trhub_module &module);
// Moves what the agent wrote outside an exchange into the module's pump.
// Returns false when the agent closed the connection.
bool link_collect_pushed(trhub_module &module);
// Sends `request` without waiting: the replies arrive as pushed frames.
int64_t link_post(trhub_module &module, const std::string &request);
// Sends `request` and gathers the reply frames; a TRHUBS_ status.
int64_t link_exchange(trhub_module &module, const std::string &request, uint32_t timeout_ms,
                      std::string &reply);

// Frames: length of the whole frames at the start of `bytes`; 0 when the
// first is not whole. Sets `broken` for a length word that cannot be right.
size_t whole_frames(const std::string &bytes, bool &broken);
constexpr uint32_t MAX_FRAME = 16u << 20;

// Policy store shared by every module of the process.
void publish_change(const qrv_object &change);

}  // namespace standin

// Every entry point, exported under the library's names.
STANDIN_API int64_t TRHUBGetApiVersion(void);
STANDIN_API int64_t TRHUBInitialize(uint32_t version, uint32_t flags);
STANDIN_API int64_t TRHUBRegisterModule(trhub_module **module, qrv_object *module_oid);
STANDIN_API int64_t TRHUBInitMessagePump(trhub_module *module, trhub_pump **pump);
STANDIN_API int64_t TRHUBGetMessageID(trhub_message *message);
STANDIN_API int64_t TRHUBUnregisterModule(trhub_module *module);
STANDIN_API int64_t TRHUBUninitialize(void);
STANDIN_API int64_t TRHUBGetMessagePump(trhub_pump *pump, int32_t *fd);
STANDIN_API int64_t TRHUBProcessMessagePump(uint32_t flags, trhub_pump *pump);
STANDIN_API int64_t QrvInitialize(uint32_t flags);
STANDIN_API int64_t QrvCreatePolicyOID(const char *oid, qrv_object **object);
STANDIN_API int64_t QrvRegisterOID(trhub_module *module, qrv_object *oid);
STANDIN_API int64_t QrvGetFirstChange(trhub_module *module, qrv_object **change);
STANDIN_API int64_t QrvGetNextChange(trhub_module *module, qrv_object **change);
STANDIN_API int64_t QrvGetPolicy(trhub_module *module, const char *oid, qrv_object **value);
STANDIN_API int64_t QrvGetOID(qrv_object *object, char *text, uint32_t size);
STANDIN_API int64_t QrvGetPolicyInt(trhub_module *module, const char *oid, int64_t *value);
STANDIN_API int64_t QrvGetStringUTF8(qrv_object *object, char *text, uint32_t size);
STANDIN_API int64_t QrvSetPolicyStringUTF8(trhub_module *module, const char *oid, const char *text);
STANDIN_API int64_t QrvGetInt(qrv_object *object, int64_t *value);
STANDIN_API int64_t QrvGetTableDimensions(qrv_object *table, uint32_t *rows, uint32_t *columns);
STANDIN_API int64_t QrvGetCellInt(qrv_object *table, uint32_t row, uint32_t column, int64_t *value);
STANDIN_API int64_t QrvSetPolicyInt(trhub_module *module, const char *oid, int64_t value);
STANDIN_API int64_t QrvGetCellStringUTF8(qrv_object *table, uint32_t row, uint32_t column,
                                         char *text, uint32_t size);
STANDIN_API int64_t QrvClose(qrv_object *object);
STANDIN_API int64_t QrvCreatePolicyVar(const char *oid, qrv_object **object);
STANDIN_API int64_t TRHUBGetSender(trhub_message *message, qrv_object **sender);
STANDIN_API trhub_message *TRHUBCreateMessage(uint32_t id);
STANDIN_API int64_t TRHUBSetMessageData(trhub_message *message, const void *data, uint64_t length);
STANDIN_API int64_t TRHUBPostMessage(trhub_module *module, qrv_object *recipient,
                                     trhub_message *message);
STANDIN_API uint64_t TRHUBGetMessageDataSize(trhub_message *message);
STANDIN_API const void *TRHUBGetMessageDataBuffer(trhub_message *message);
STANDIN_API int64_t TRHUBDeleteMessage(trhub_message *message);
STANDIN_API int64_t TRHUBSetResponseData(trhub_message *message, const void *data, uint64_t length);
STANDIN_API uint64_t TRHUBGetResponseDataSize(trhub_message *message);
STANDIN_API const void *TRHUBGetResponseDataBuffer(trhub_message *message);
STANDIN_API int64_t TRHUBSendMessage(trhub_module *module, qrv_object *recipient,
                                     trhub_message *message, uint32_t timeout_ms);
STANDIN_API int64_t QrvInsertRow(qrv_object *table, uint32_t row);
STANDIN_API int64_t QrvSetCellStringUTF8(qrv_object *table, uint32_t row, uint32_t column,
                                         const char *text);
STANDIN_API int64_t QrvSetCellInt(qrv_object *table, uint32_t row, uint32_t column, int64_t value);
STANDIN_API int64_t QrvSetPolicy(trhub_module *module, const char *oid, qrv_object *value);
STANDIN_API int64_t QrvRemoveRow(qrv_object *table, uint32_t row);

#endif
