// The client handle's records: zep_context (what a TRZEP_HANDLE points at)
// and its transport record zep_connection; the handle's lock; the
// process-wide settings that initialization reads.
#ifndef TRZEP_CLIENT_ZEP_CONTEXT_H
#define TRZEP_CLIENT_ZEP_CONTEXT_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "trzep/trl_buffer.h"
#include "trzep/trl_fifo.h"
#include "trzep/trl_socket.h"
#include "trzep/trl_thread.h"
#include "trzep/trzep.h"

// Address of the update agent behind the management agent; every connection
// record carries a copy as `destination`, whatever its transport.
inline constexpr const char ZEP_MODULE_OID[] = "1.3.6.1.4.1.32473.42.20";

inline constexpr uint32_t ZEP_TRANSPORT_SOCKET = 0;
inline constexpr uint32_t ZEP_TRANSPORT_TRHUB = 1;

// Objects of the management-agent library, opaque here.
struct qrv_object;
struct trhub_module;
struct trhub_pump;

struct zep_connection {
    trl_socket *socket;    // owned; socket transport only
    uint32_t transport;    // ZEP_TRANSPORT_SOCKET or ZEP_TRANSPORT_TRHUB
    char *destination;     // owned copy of ZEP_MODULE_OID
    char *socket_path;     // owned copy of the path connected to
    // Kept by the management-agent transport.
    qrv_object *module_oid;  // owned OID object of the module name
    trhub_module *module;    // registered module
    trhub_pump *pump;        // message pump record
    int32_t pump_fd;         // pump descriptor, -1 for none
    // Socket transport: the send and receive timeout now set on `socket`
    // for a time limit, in microseconds; 0 for none.
    int64_t socket_timeout_us;
};

struct zep_context {
    zep_connection *connection;  // owned; null after teardown
    int32_t status;              // last status reply; cleared before each request
    uint32_t server_version;
    char *server_text;           // owned
    trl_thread *notify_thread;   // owned
    trl_fifo *notify_fifo;       // owned; set by the notification thread
    TRZEP_UPDATE_CALLBACK update_callback;
    void *update_user_data;
    TRZEP_VARIABLE_CALLBACK variable_callback;
    void *variable_user_data;
    TRZEP_PROGRESS_CALLBACK progress_callback;
    void *progress_user_data;
    char app_name[256];
    int32_t result_int;
    int32_t result_int2;
    char *result_data;           // owned, NUL-terminated; null when none
    uint64_t result_len;
    void *hook;
    void *hook_data;
    char *api_socket_path;       // owned
    char *zep_socket_path;       // owned
    // Held by an operation from clearing `status` to reading its slots, and
    // by every dispatch (so by the notification thread while it handles a
    // chunk and runs callbacks). Recursive: a callback may run operations.
    std::recursive_mutex lock;
    // Time limit of each exchange on the socket transport, in ms; 0 for none.
    std::atomic<uint32_t> request_timeout_ms;
    // Set when an exchange ran out of its limit and the connection was closed.
    std::atomic<bool> timed_out;
    // How notifications reach the callbacks: TRZEP_NOTIFY_THREAD or
    // TRZEP_NOTIFY_EXTERNAL; fixed once a registration succeeded.
    std::atomic<int> notify_mode;
    bool notify_registered;
    // External mode: the descriptor the caller watches (an epoll set that
    // holds the pipe once it is open), -1 for none; whether the pipe's open
    // was tried, and whether the channel's end was met.
    std::atomic<int> notify_watch{-1};
    bool notify_opened;
    bool notify_ended;
    // Bytes read from the pipe that do not make a whole frame yet; owned.
    trl_buffer *notify_tail;
    // The request and reply frames of the operations, kept from one operation
    // to the next under `lock` (small storage only); in use while an
    // operation runs, when an operation nested in a callback makes its own.
    trl_buffer call_request;
    trl_buffer call_reply;
    bool call_frames_in_use;
    char *notify_dir;  // owned copy of "notify_dir"; null for the agent's folder
};

// A zero-filled context (its lock ready) with the process-wide request time
// limit; released with zep_context_free.
zep_context *zep_context_new();
// Releases the record itself and its kept frames; the caller has released
// what else it owns.
void zep_context_free(zep_context *ctx);

// Holds a handle's lock for the scope of one operation or one dispatch.
class zep_context_lock {
public:
    explicit zep_context_lock(zep_context *ctx) : guard_(ctx->lock) {}
    zep_context_lock(const zep_context_lock &) = delete;
    zep_context_lock &operator=(const zep_context_lock &) = delete;

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

// Process-wide settings (options of TRZEP_SetConfigOption). Not guarded:
// they are set and read only while no handle is being made or ended.
extern char *config_zep_socket;    // owned; null until set or defaulted
extern char *config_api_socket;    // owned; null until set or defaulted
extern char *config_notify_dir;    // owned; null for the agent's own folder of pipes
extern int32_t use_trhub_transport;  // -1 automatic, 1 management agent, 0 socket
extern uint32_t config_request_timeout_ms;  // limit of new handles, in ms; 0 for none

inline constexpr const char ZEP_DEFAULT_ZEP_SOCKET[] = "/var/opt/trevanic/trzep//run/trzep_socket";
inline constexpr const char ZEP_DEFAULT_API_SOCKET[] =
    "/var/opt/trevanic/trzep//run/api_socket_simplified";

#endif
