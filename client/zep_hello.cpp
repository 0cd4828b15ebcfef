// The hello that opens every connection: building it, checking the agent's
// answer, and the exchange of the two.
#include "client/zep_hello.h"

#include <cstdlib>

#include "client/zep_connection.h"
#include "protocol/zep_frame.h"
#include "protocol/zep_hello_reply.h"
#include "protocol/zep_packets.h"
#include "protocol/zep_request_layouts.h"
#include "trzep/trl_pack.h"

namespace {

// Reads a single 32-bit status from the fields after the frame header. Only 11 gives 0, so a
// status of 0, which zep_status_to_result maps to TRZEP_OK, is still a refusal here, as are fields
// too short to unpack.
int check_status_reply(const unsigned char *fields, uint64_t available)
{
    uint32_t status = 0;
    if (trl_unpack(fields, available, PACK_U32, &status, PACK_END) == 0)
        return 1;
    return status == 11 ? 0 : 1;  // 11 is the agent's word for "welcome"
}

// Accepts only when the fields decode and the decoder recognised our protocol.
int check_hello_fields(const unsigned char *fields, uint64_t available)
{
    zep_hello_reply reply;
    const uint64_t used = zep_decode_hello_reply(fields, available, &reply);
    // The decoded text plays no part in the verdict, so it is released unread before the result is
    // worked out.
    std::free(reply.text);
    return used != 0 && reply.our_protocol ? 0 : 1;
}

}  // namespace

int zep_build_hello(zep_context *ctx, const char *app_name, const char *app_version,
                    const char *app_description, const char *api_version, void **packet,
                    uint64_t *length)
{
    // ctx is only tested for null; nothing from it goes into the packet.
    if (ctx == nullptr || app_name == nullptr || app_version == nullptr ||
        app_description == nullptr || api_version == nullptr || packet == nullptr ||
        length == nullptr)
        return TRZEP_INVALID_PARAMETER;
    uint8_t *block = nullptr;
    uint64_t size = 0;
    // The outputs are written only after packing succeeds, so on failure the caller's pointers
    // keep their earlier values.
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
    // A frame that has not arrived in full is rejected before its header or fields are read.
    if (!zep_frame_whole(p, length))
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    if (!zep_frame_header(p, length, &type))
        return TRZEP_INTERNAL_ERROR;
    switch (type) {
    case ZEP_API_PACKET_TYPE_SC_STATUS_REPLY:
        // The fields start 8 bytes into the frame, so a 20-byte reply leaves 12 bytes for the
        // decoder.
        return check_status_reply(p + 8, length - 8);
    case ZEP_API_PACKET_TYPE_SC_HELLO_REPLY:
        return check_hello_fields(p + 8, length - 8);
    default:
        return 1;
    }
}

int zep_greet(zep_context *ctx, const char *app_name, const char *app_version,
              const char *app_description, const char *api_version)
{
    void *hello = nullptr;
    uint64_t hello_length = 0;
    if (zep_build_hello(ctx, app_name, app_version, app_description, api_version, &hello,
                        &hello_length) != TRZEP_OK)
        return 0;
    void *reply = nullptr;
    uint64_t reply_length = 0;
    int ok = zep_exchange(ctx, hello, hello_length, &reply, &reply_length);
    // The check returns 0 for acceptance and several nonzero codes otherwise; comparing with 0
    // turns that into this function's 1 or 0.
    if (ok)
        ok = zep_check_hello_reply(ctx, reply, reply_length) == 0;
    // Both blocks are released whatever the outcome; a reply still null after a failed exchange is
    // harmless to free.
    std::free(hello);
    std::free(reply);
    return ok;
}
