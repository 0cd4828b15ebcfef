// Messaging through the management agent: a client handle registers as a
// module of its own and its request frames travel as messages to the update
// agent, whose response data are the reply frames.
#include "trhub/zep_trhub_msg.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/zep_connection.h"
#include "client/zep_context.h"
#include "client/zep_log.h"
#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_hold.h"
#include "trhub/zep_trhub_pump.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_eloop.h"

namespace {

// Carries a handle's request and reply buffers through the management agent's library.
// zep_trhub_open connects and then pings; connecting picks a module name, and registration creates
// the OID, registers the module, probes the agent and ties the message pump to the event loop.
// After that zep_trhub_transact sends requests, each in a zep_trhub_outgoing that owns its message
// and recipient. Functions that look up the bound library take a zep_trhub_hold first, so the
// table outlives an unbinding that happens midway. zep_trhub_close takes down the pump and the
// registration.
constexpr uint32_t LOG_LEVEL = 1;

struct status_line {
    int64_t status;
    const char *line;
};

// The misspelt transport line is the system's own text.
constexpr status_line status_lines[] = {
    {TRHUBS_UNKNOWN_ERROR, "TRHUBS_UNKNOWN_ERROR\n"},
    {TRHUBS_INVALID_PARAMETER, "TRHUBS_INVALID_PARAMETER\n"},
    {TRHUBS_OUT_OF_MEMORY, "TRHUBS_OUT_OF_MEMORY\n"},
    {TRHUBS_TRANSPORT_ERROR, "TRHUBS_TRANSPORT_ERORR\n"},
    {TRHUBS_CONNECTION_NOT_ESTABLISHED, "TRHUBS_CONNECTION_NOT_ESTABLISHED\n"},
    {TRHUBS_SENDER_NOT_REGISTERED, "TRHUBS_SENDER_NOT_REGISTERED\n"},
    {TRHUBS_RECIPIENT_NOT_REGISTERED, "TRHUBS_RECIPIENT_NOT_REGISTERED\n"},
    {TRHUBS_TIMEOUT, "TRHUBS_TIMEOUT\n"},
    {TRHUBS_UNHANDLED_MESSAGE, "TRHUBS_UNHANDLED_MESSAGE\n"},
};

// Statuses are 32-bit values carried in 64 bits; logs show the low word.
unsigned low_word(int64_t status) { return static_cast<unsigned>(status); }

// A failed probe or pump, once the module is registered: undoes the
// registration and unbinds the library.
int registration_cleanup(zep_trhub_api &api, zep_connection *conn)
{
    // The module goes before the OID it was registered under, and the library is shut down last.
    // Clearing both pointers keeps a later zep_trhub_close from releasing them again.
    api.TRHUBUnregisterModule(conn->module);
    conn->module = nullptr;
    api.registered = 0;
    api.QrvClose(conn->module_oid);
    conn->module_oid = nullptr;
    api.TRHUBUninitialize();
    // Only unpublishes the table at this point: zep_trhub_register still has its hold, so the
    // library is released when the last hold ends.
    zep_trhub_drop();
    return 0;
}

// The probe: the management agent answers a lookup of an OID it does not hold.
bool probe(zep_trhub_api &api, trhub_module *module)
{
    qrv_object *found = nullptr;
    const int64_t result = api.QrvGetPolicy(module, ZEP_TRHUB_PROBE_OID, &found);
    if (found != nullptr)
        api.QrvClose(found);
    // Even a lookup that succeeds fails the probe; only QRV_NOT_FOUND, -508, passes.
    if (result != QRV_NOT_FOUND) {
        zep_log(LOG_LEVEL, "MMM TRHUB communications failure\n");
        return false;
    }
    return true;
}

// The module's message pump, made by the library: given its handler, and its
// descriptor watched by the event loop.
bool set_up_pump(zep_trhub_api &api, zep_context *ctx)
{
    zep_connection *conn = ctx->connection;
    trhub_pump *pump = nullptr;
    if (api.TRHUBInitMessagePump(conn->module, &pump) != TRHUBS_OK ||
        pump == nullptr) {
        zep_log(LOG_LEVEL, "MMM Message pump initialization failed, disabling TRHUB support\n");
        return false;
    }
    // Handler and user data are stored before the descriptor is watched, so no event can reach the
    // pump without them.
    pump->handler = zep_trhub_process_trhub_event;
    pump->user_data = ctx;
    conn->pump = pump;
    // Stays -1 if the library stores no descriptor; zep_trhub_close closes only values from 0 up.
    int32_t fd = -1;
    api.TRHUBGetMessagePump(pump, &fd);
    conn->pump_fd = fd;
    zep_trhub_pump_attach(ctx);
    // Without a created event loop both do nothing.
    trl_eloop_add_fd(conn->pump_fd, zep_trhub_message_pump_cb, ctx);
    trl_eloop_enable_fd(conn->pump_fd, TRL_FD_READ);
    return true;
}

// Puts the request's unread bytes into the message, sends it and appends
// its response data to `reply`. 1 or 0 (logged).
int send_request(zep_trhub_outgoing &outgoing, const zep_connection *conn, zep_trhub_api &api,
                 trl_buffer *request, trl_buffer *reply)
{
    trhub_message *message = outgoing.message();
    if (api.TRHUBSetMessageData(message, trl_buffer_data(request), trl_buffer_length(request)) != TRHUBS_OK)
        return 0;
    const int64_t status = outgoing.send(ZEP_TRHUB_SEND_TIMEOUT_MS);
    if (status != TRHUBS_OK) {
        zep_log(LOG_LEVEL, "could not send trhub message to %s, error %x\n", conn->destination,
                low_word(status));
        zep_trhub_log_status(status);
        return 0;
    }
    const uint64_t size = api.TRHUBGetResponseDataSize(message);
    // An empty response counts as a failure, like a missing buffer: with size 0 the buffer is not
    // asked for and data stays null.
    const void *data = size != 0 ? api.TRHUBGetResponseDataBuffer(message) : nullptr;
    if (data == nullptr) {
        zep_log(LOG_LEVEL, "could not get trhub message response data");
        return 0;
    }
    // Done while the message still exists, since the caller's zep_trhub_outgoing deletes it on
    // return.
    trl_buffer_append(reply, data, size);
    return 1;
}

}  // namespace

zep_trhub_outgoing::zep_trhub_outgoing(zep_trhub_api &api, const zep_connection *conn, uint32_t id)
    : api_(api), conn_(conn), message_(api.TRHUBCreateMessage(id))
{
    qrv_object *recipient = nullptr;
    // The recipient is created only once there is a message, and kept only on status 0, so the
    // destructor closes nothing that was not made.
    if (message_ != nullptr && api_.QrvCreatePolicyOID(conn_->destination, &recipient) == 0)
        recipient_ = recipient;
}

zep_trhub_outgoing::~zep_trhub_outgoing()
{
    if (recipient_ != nullptr)
        api_.QrvClose(recipient_);
    if (message_ != nullptr)
        api_.TRHUBDeleteMessage(message_);
}

int64_t zep_trhub_outgoing::send(uint32_t timeout_ms)
{
    return api_.TRHUBSendMessage(conn_->module, recipient_, message_, timeout_ms);
}

bool zep_trhub_outgoing::ping(uint32_t timeout_ms, const char *occasion)
{
    // With an incomplete message nothing was sent, which is no sign of a lost agent, so the result
    // is true.
    if (!*this)
        return true;
    const int64_t status = send(timeout_ms);
    if (status == TRHUBS_OK)
        return true;
    zep_trhub_log_status(status);
    zep_log(LOG_LEVEL, "could not send trhub message (%s) to %s\n", occasion, conn_->destination);
    return false;
}

// TRHUBS_OK has no row in the table and would be logged as not known, so this is called only after
// a failure.
void zep_trhub_log_status(int64_t status)
{
    for (const status_line &entry : status_lines)
        if (entry.status == status) {
            zep_log(LOG_LEVEL, "%s", entry.line);
            return;
        }
    zep_log(LOG_LEVEL, "TRHUBS_XXX not known\n");
}

int zep_trhub_open(zep_context *ctx)
{
    // Spans both the connecting and the ping, so the table given to the ping stays valid even if
    // another thread unbinds in between.
    zep_trhub_hold api;
    if (!api)
        return 0;
    if (!zep_trhub_connect(ctx, nullptr)) {
        zep_connection_close(ctx);
        return 0;
    }
    // The temporary ends with the condition, so its message and recipient are released before the
    // connection is closed.
    if (!zep_trhub_outgoing(*api.get(), ctx->connection, TRHUBM_PING)
             .ping(ZEP_TRHUB_SEND_TIMEOUT_MS, "open")) {
        zep_connection_close(ctx);
        return 0;
    }
    return 1;
}

int zep_trhub_connect(zep_context *ctx, const char *name)
{
    char *module_name;
    if (name != nullptr) {
        module_name = xstrdup(name);
    } else {
        const int random = std::rand();
        const auto now = static_cast<int32_t>(std::time(nullptr));
        // Time and random number tell modules apart: time 1000 and random 7 give ZEP_MODULE_OID
        // followed by ".1000.7". A longer result is cut to ZEP_TRHUB_MODULE_NAME_MAX characters.
        char generated[ZEP_TRHUB_MODULE_NAME_MAX + 1];
        std::snprintf(generated, sizeof generated, "%s.%d.%d", ZEP_MODULE_OID, now, random);
        module_name = xstrdup(generated);
    }
    zep_log(LOG_LEVEL, "%s: connecting to TRHUB as %s", ctx->app_name, module_name);
    const int result = zep_trhub_register(ctx, module_name);
    // Both branches made a copy, so this one call frees the name whether it was given or
    // generated.
    std::free(module_name);
    return result;
}

int zep_trhub_register(zep_context *ctx, const char *name)
{
    zep_trhub_hold api;
    zep_connection *conn = ctx->connection;
    if (!api || conn == nullptr)
        return 0;
    qrv_object *module_oid = nullptr;
    if (api->QrvCreatePolicyOID(name, &module_oid) != 0) {
        zep_log(LOG_LEVEL, "MMM QRV initialization failed (QrvCreatePolicyOID)\n");
        return 0;
    }
    conn->module_oid = module_oid;
    zep_log(LOG_LEVEL, "MMM QRV initialization %s\n", name);

    trhub_module *module = nullptr;
    const int64_t status = api->TRHUBRegisterModule(&module, module_oid);
    if (status != TRHUBS_OK) {
        zep_log(LOG_LEVEL, "MMM Module registration failed (%x), disabling TRHUB support\n",
                low_word(status));
        api->QrvClose(module_oid);
        conn->module_oid = nullptr;
        return 0;
    }
    // Set before the probe, because registration_cleanup unregisters conn->module; zep_trhub_close
    // unregisters only while registered is 1.
    conn->module = module;
    api->registered = 1;

    // The pump is made only after the probe has passed; a failure of either is undone by the same
    // cleanup, whose 0 is the result.
    if (!probe(*api.get(), module) || !set_up_pump(*api.get(), ctx))
        return registration_cleanup(*api.get(), conn);
    zep_log(LOG_LEVEL, "MMM TRHUB initialization complete\n");
    return 1;
}

int zep_trhub_transact(zep_context *ctx, trl_buffer *request, trl_buffer *reply)
{
    zep_trhub_hold api;
    zep_connection *conn = ctx->connection;
    if (!api || conn == nullptr)
        return 0;
    // Declared after the hold and so destroyed before it: the message and recipient are released
    // while the library is still loaded.
    zep_trhub_outgoing outgoing(*api.get(), conn, TRZEPM_EXTAPI3_REQUEST);
    if (!outgoing)
        return 0;
    return send_request(outgoing, conn, *api.get(), request, reply);
}

void zep_trhub_close(zep_context *ctx)
{
    zep_connection *conn = ctx->connection;
    if (conn == nullptr || conn->transport != ZEP_TRANSPORT_TRHUB)
        return;
    // The watcher and the descriptor are ours, also after the agent ended
    // the session and the library is gone.
    zep_trhub_pump_detach(ctx);
    if (conn->pump_fd >= 0) {
        // Unwatched before it is closed, because the system may give the same number to the next
        // file opened. The -1 makes a repeated close skip this step.
        trl_eloop_remove_fd(conn->pump_fd);
        close(conn->pump_fd);
        conn->pump_fd = -1;
    }
    conn->pump = nullptr;
    zep_trhub_hold api;
    // With no library bound there is nothing to release the module and OID through, so the
    // pointers are only cleared.
    if (!api) {
        conn->module = nullptr;
        conn->module_oid = nullptr;
        return;
    }
    // Same order as in registration_cleanup, module before OID. Either may be null after a
    // registration that failed early.
    if (api->registered == 1 && conn->module != nullptr) {
        api->TRHUBUnregisterModule(conn->module);
        conn->module = nullptr;
    }
    if (conn->module_oid != nullptr) {
        api->QrvClose(conn->module_oid);
        conn->module_oid = nullptr;
    }
    api->TRHUBUninitialize();
}
