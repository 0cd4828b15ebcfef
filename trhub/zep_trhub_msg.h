// Messaging through the management agent: a client handle as a module of its
// own, whose request frames travel as messages to the update agent.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_MSG_H
#define TRZEP_TRHUB_ZEP_TRHUB_MSG_H

#include <cstddef>
#include <cstdint>

#include "trhub/zep_trhub_api.h"

struct zep_connection;
struct zep_context;
struct trl_buffer;

// Module name length limit (the name is formatted into a buffer of 52 bytes).
constexpr size_t ZEP_TRHUB_MODULE_NAME_MAX = 51;
// Send time-out of the opening ping and of every request.
constexpr uint32_t ZEP_TRHUB_SEND_TIMEOUT_MS = 8000;
// Policy looked up to check that the management agent answers; it finds
// nothing (QRV_NOT_FOUND) when it does.
inline constexpr const char ZEP_TRHUB_PROBE_OID[] = "1.2.3.4.5.6.7.8.9.10";

// Opens ctx->connection (just made, transport 1) through the management
// agent: registers a module, sets up its pump, greets the update agent with a
// ping. 1 or 0; on 0 the connection is closed.
int zep_trhub_open(zep_context *ctx);

// Registers the handle under `name`, or under a generated
// "<ZEP_MODULE_OID>.<time>.<random>" when `name` is null. 1 or 0.
int zep_trhub_connect(zep_context *ctx, const char *name);

// The registration proper: module, probe, pump and its watcher. 1 or 0; a
// failed probe or pump also unbinds the library.
int zep_trhub_register(zep_context *ctx, const char *name);

// Carries the unread bytes of `request` to the update agent as one message
// and appends the response data to `reply`. 1 or 0 (logged).
int zep_trhub_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply);

// Per-handle teardown: the pump's watcher and descriptor, the module and its
// OID. The library stays bound. Waits until pump work running for this handle
// on another thread has finished; not to be called from a callback of the
// same handle.
void zep_trhub_close(zep_context *ctx);

// Logs the one-line name of a management-agent status.
void zep_trhub_log_status(int64_t status);

// One message of `id` to the connection's destination (the update agent):
// made with its recipient on construction, both released on destruction.
// The caller holds the library (zep_trhub_hold) for the object's life.
class zep_trhub_outgoing {
public:
    zep_trhub_outgoing(zep_trhub_api &api, const zep_connection *conn, uint32_t id);
    ~zep_trhub_outgoing();
    zep_trhub_outgoing(const zep_trhub_outgoing &) = delete;
    zep_trhub_outgoing &operator=(const zep_trhub_outgoing &) = delete;

    // False when the message or its recipient could not be made.
    explicit operator bool() const { return recipient_ != nullptr; }
    trhub_message *message() const { return message_; }

    // Sends the message from the connection's module and waits for its
    // response up to `timeout_ms`; the library's status.
    int64_t send(uint32_t timeout_ms);

    // Sends a ping; false only when the sending failed, which is logged as
    // "could not send trhub message (<occasion>) to <destination>".
    bool ping(uint32_t timeout_ms, const char *occasion);

private:
    zep_trhub_api &api_;
    const zep_connection *conn_;
    trhub_message *message_ = nullptr;
    qrv_object *recipient_ = nullptr;
};

#endif
