// The request engine: frames one request (header apart from the fields) and
// runs it through the handle's transport.
#include "client/zep_request.h"

#include <cstdarg>
#include <cstdlib>

#include "client/zep_connection.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_pack.h"

namespace {

// Encodes the field list into a new block of *size bytes (null for none).
void *encode_fields(uint64_t *size, va_list fields)
{
    va_list sizing;
    va_copy(sizing, fields);
    *size = trl_vpack_size(sizing);
    va_end(sizing);
    if (*size == 0)
        return nullptr;
    void *payload = trl_malloc(*size);
    trl_vpack(payload, *size, fields);
    return payload;
}

}  // namespace

int zep_request(zep_context *ctx, trl_buffer *reply, uint32_t type, ...)
{
    va_list fields;
    va_start(fields, type);
    uint64_t payload_size = 0;
    void *payload = encode_fields(&payload_size, fields);
    va_end(fields);

    uint8_t *header = nullptr;
    uint64_t header_size = 0;
    trl_pack_alloc(&header, &header_size, PACK_U32, static_cast<uint32_t>(payload_size + 4),
                   PACK_U32, type, PACK_END);
    if (header == nullptr) {
        std::free(payload);
        return 0;
    }
    trl_buffer *request = trl_buffer_new();
    trl_buffer_append(request, header, header_size);
    trl_buffer_append(request, payload, payload_size);
    const int ok = zep_transact(ctx, request, reply);
    trl_buffer_free(request);
    std::free(header);
    std::free(payload);
    return ok;
}
