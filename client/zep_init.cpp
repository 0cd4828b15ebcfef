// Opening a handle (with its hello handshake) and ending it.
#include "client/zep_init.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/zep_connection.h"
#include "client/zep_log.h"
#include "client/zep_notify.h"
#include "protocol/zep_frame.h"
#include "protocol/zep_hello_reply.h"
#include "protocol/zep_request_layouts.h"
#include "trhub/zep_trhub.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_pack.h"

namespace {

constexpr int ZEP_INITIALIZE_ATTEMPTS = 3;

// app_name holds the name with its NUL; longer names are refused, not cut,
// since the name also names the notification pipe.
bool valid_arguments(const char *app_name, const char *app_version, const char *app_description,
                     const char *api_version, TRZEP_HANDLE *handle)
{
    // The null tests come first because strnlen below must not be given a null name.
    if (app_name == nullptr || app_version == nullptr || app_description == nullptr ||
        api_version == nullptr || handle == nullptr)
        return false;
    // The scan stops at the size of the array, so a very long name is not read to its end. A name
    // that fills the array without room for its NUL fails the comparison.
    return strnlen(app_name, sizeof(zep_context::app_name)) < sizeof(zep_context::app_name);
}

// Picks the transport; false when the management agent was demanded but
// cannot be bound.
bool resolve_transport()
{
    // Here 1 demands the management agent and -1 means try it and fall back to the socket; with
    // any other value nothing is bound.
    if (use_trhub_transport != 1 && use_trhub_transport != -1)
        return true;
    if (zep_trhub_bind()) {
        // The outcome replaces -1 in the shared setting, so the rest of this attempt, and later
        // ones, see 1 for bound or 0 for socket.
        use_trhub_transport = 1;
        return true;
    }
    if (use_trhub_transport == 1) {
        zep_log(1, "TRZEP_Initialize: Could not connect to TRHUB\n");
        return false;
    }
    use_trhub_transport = 0;
    return true;
}

// Undoes the bind made by resolve_transport. Once that has returned true, a setting of 1 means
// this attempt took a binding, so each failure after it has to pass through this test or an equal
// one.
void unbind_if_trhub()
{
    if (use_trhub_transport == 1)
        zep_trhub_unbind();
}

// Frees the handle's own copies of the socket paths before the record that points to them. The
// connection must already be closed, since nothing here closes it.
void release_context(zep_context *ctx)
{
    std::free(ctx->api_socket_path);
    std::free(ctx->zep_socket_path);
    zep_context_free(ctx);
}

// Sends the hello and checks the answer; 1 when the agent accepts us.
int greet(zep_context *ctx, const char *app_name, const char *app_version,
          const char *app_description, const char *api_version)
{
    void *hello = nullptr;
    uint64_t hello_length = 0;
    // A failed build leaves hello null and nothing sent, so there is nothing to free on this
    // return.
    if (zep_build_hello(ctx, app_name, app_version, app_description, api_version, &hello,
                        &hello_length) != TRZEP_OK)
        return 0;
    void *reply = nullptr;
    uint64_t reply_length = 0;
    int ok = zep_exchange(ctx, hello, hello_length, &reply, &reply_length);
    // The reply is examined only after a successful exchange. Each nonzero code of the check,
    // whether for a short frame, a bad header or a refusal, becomes 0 here.
    if (ok)
        ok = zep_check_hello_reply(ctx, reply, reply_length) == 0;
    std::free(hello);
    std::free(reply);
    return ok;
}

// The agent may answer the hello with a bare status instead of a full hello reply. Status 11
// returns 0; another value, or fields that do not unpack, returns 1.
int check_status_reply(const unsigned char *fields, uint64_t available)
{
    uint32_t status = 0;
    if (trl_unpack(fields, available, PACK_U32, &status, PACK_END) == 0)
        return 1;
    return status == 11 ? 0 : 1;  // 11 is the agent's word for "welcome"
}

// A decoded size of 0 means the fields could not be read and counts as a refusal, just like a
// reply that does not carry our protocol.
int check_hello_fields(const unsigned char *fields, uint64_t available)
{
    zep_hello_reply reply;
    const uint64_t used = zep_decode_hello_reply(fields, available, &reply);
    std::free(reply.text);
    return used != 0 && reply.our_protocol ? 0 : 1;
}

}  // namespace

int zep_build_hello(zep_context *ctx, const char *app_name, const char *app_version,
                    const char *app_description, const char *api_version, void **packet,
                    uint64_t *length)
{
    if (ctx == nullptr || app_name == nullptr || app_version == nullptr ||
        app_description == nullptr || api_version == nullptr || packet == nullptr ||
        length == nullptr)
        return TRZEP_INVALID_PARAMETER;
    uint8_t *block = nullptr;
    uint64_t size = 0;
    // The frame carries the protocol id and version first, then the four texts in the order of the
    // parameters. The block it allocates passes to the caller.
    if (!zep_pack_frame<zep_request_hello>(&block, &size, zep_protocol_id(), ZEP_PROTOCOL_VERSION,
                                           zep_text(app_name), zep_text(app_version),
                                           zep_text(app_description), zep_text(api_version)))
        return TRZEP_INTERNAL_ERROR;
    *packet = block;
    *length = size;
    return TRZEP_OK;
}

int zep_check_hello_reply(zep_context *, const void *reply, uint64_t length)
{
    const auto *p = static_cast<const unsigned char *>(reply);
    if (!zep_frame_whole(p, length))
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    if (!zep_frame_header(p, length, &type))
        return TRZEP_INTERNAL_ERROR;
    // Two reply types can accept the client; a whole, well-formed frame of another type is a
    // refusal.
    switch (type) {
    case ZEP_API_PACKET_TYPE_SC_STATUS_REPLY:
        return check_status_reply(p + 8, length - 8);
    case ZEP_API_PACKET_TYPE_SC_HELLO_REPLY:
        return check_hello_fields(p + 8, length - 8);
    default:
        return 1;
    }
}

int zep_initialize_attempt(const char *app_name, const char *app_version,
                           const char *app_description, const char *api_version,
                           TRZEP_HANDLE *handle)
{
    // Cleared before anything can fail, so no failure leaves an old handle behind. The test is
    // needed because handle is not validated until valid_arguments runs.
    if (handle != nullptr)
        *handle = nullptr;
    zep_context *ctx = zep_context_new();
    // The transport is settled before the arguments are checked, so a refusal of the arguments
    // also has to give the binding back.
    if (!resolve_transport()) {
        zep_context_free(ctx);
        return TRZEP_NOT_AVAILABLE;
    }
    if (!valid_arguments(app_name, app_version, app_description, api_version, handle)) {
        zep_log(1, "TRZEP_Initialize: %s\n", zep_result_name(TRZEP_INVALID_PARAMETER));
        if (use_trhub_transport == 1) {
            zep_trhub_close(ctx);
            zep_trhub_unbind();
        }
        // The socket paths have not been copied yet, so freeing the record alone is enough here,
        // unlike in the failures below.
        zep_context_free(ctx);
        return TRZEP_INVALID_PARAMETER;
    }
    zep_log(1, "%s: connecting to ZEP...\n", app_name);
    // The handle gets its own copies because TRZEP_Logoff frees the shared settings, while
    // release_context frees these.
    ctx->api_socket_path = xstrdup(config_api_socket);
    ctx->zep_socket_path = xstrdup(config_zep_socket);
    const uint32_t transport = use_trhub_transport == 1 ? ZEP_TRANSPORT_TRHUB : ZEP_TRANSPORT_SOCKET;
    if (!zep_connection_open(ctx, transport, ZEP_MODULE_OID, ctx->api_socket_path)) {
        zep_log(1, "%s: error connecting to ZEP\n", app_name);
        zep_connection_close(ctx);  // also the management-agent teardown
        unbind_if_trhub();
        release_context(ctx);
        return TRZEP_NOT_AVAILABLE;
    }
    // A connection that opened is still useless until the agent accepts the hello, so a refusal
    // takes the same teardown as a failed open: close, unbind, then release the record those steps
    // work on.
    if (!greet(ctx, app_name, app_version, app_description, api_version)) {
        zep_connection_close(ctx);
        unbind_if_trhub();
        release_context(ctx);
        return TRZEP_NOT_AVAILABLE;
    }
    // valid_arguments has already established that the name and its NUL fit this array. The name
    // is stored only once the agent has accepted the client.
    std::strcpy(ctx->app_name, app_name);
    *handle = ctx;
    zep_log(2, "%s connects to ZEP\n", app_name);
    return TRZEP_OK;
}

extern "C" int TRZEP_Initialize(const char *app_name, const char *app_version,
                                const char *app_description, const char *api_version,
                                TRZEP_HANDLE *handle)
{
    zep_log(1, "TRZEP_Initialize: not redirecting\n");
    // Defaults are filled in only where no path is set. They are heap copies because TRZEP_Logoff
    // passes these settings to free().
    if (config_zep_socket == nullptr)
        config_zep_socket = xstrdup(ZEP_DEFAULT_ZEP_SOCKET);
    if (config_api_socket == nullptr)
        config_api_socket = xstrdup(ZEP_DEFAULT_API_SOCKET);
    // Every failure is retried alike, and the code of an attempt is not passed on: after the third
    // one the caller gets TRZEP_NOT_AVAILABLE whatever the cause.
    for (int attempt = 1; attempt <= ZEP_INITIALIZE_ATTEMPTS; ++attempt) {
        if (zep_initialize_attempt(app_name, app_version, app_description, api_version,
                                   handle) == TRZEP_OK)
            return TRZEP_OK;
        // There is no pause after the last attempt, so three failures cost two sleeps, about two
        // seconds plus the attempts themselves.
        if (attempt < ZEP_INITIALIZE_ATTEMPTS)
            std::this_thread::sleep_for(std::chrono::seconds(1));  // whole, despite signals
    }
    return TRZEP_NOT_AVAILABLE;
}

extern "C" int TRZEP_Logoff(TRZEP_HANDLE ctx)
{
    if (ctx != nullptr) {
        zep_log(2, "%s logs off from ZEP\n", ctx->app_name);
        // The agent closes the notification pipe when the connection goes:
        // that is no end of channel to report.
        zep_notify_request_stop(ctx);
        {
            // A callback running on the notification thread must not find a
            // half-closed connection.
            zep_context_lock guard(ctx);
            if (ctx->connection != nullptr) {
                zep_connection_close(ctx);
                zep_trhub_unbind();
            }
        }
        // This joins the notification thread, so it runs after the lock's scope has ended. That
        // thread takes the same lock to dispatch a chunk, and joining it with the lock held could
        // wait forever.
        zep_notify_stop(ctx);
        ctx->connection = nullptr;
        ctx->status = 0;
        // The texts are freed only after the thread has been joined, so no dispatch on it can
        // still be using them.
        std::free(ctx->server_text);
        std::free(ctx->result_data);
        ctx->server_text = nullptr;
        ctx->result_data = nullptr;
        std::free(config_api_socket);
        std::free(config_zep_socket);
        // Nulling the settings lets a later TRZEP_Initialize see them as unset and fill in the
        // defaults again, instead of using freed memory.
        config_api_socket = nullptr;
        config_zep_socket = nullptr;
        release_context(ctx);
    }
    // Runs for a null handle too, and leaves the log on standard error, so messages logged after a
    // logoff appear there.
    zep_log_close();
    return 0;
}
