// Decoding the answer to the hello.
#include "protocol/zep_hello_reply.h"

#include <cstdlib>
#include <string_view>

#include "protocol/zep_packets.h"
#include "trzep/trl_pack.h"

uint64_t zep_decode_hello_reply(const uint8_t *fields, uint64_t available, zep_hello_reply *reply)
{
    char *id = nullptr;
    uint32_t id_length = 0;
    *reply = {};
    const uint64_t used =
        trl_unpack(fields, available, PACK_BLOB, &id, &id_length, PACK_U32, &reply->version,
                   PACK_BLOB, &reply->text, &reply->text_length, PACK_END);
    // The comparison covers the whole received length, so a longer id that merely begins with the
    // expected one does not match; the null test keeps a missing id out of the string_view.
    reply->our_protocol = id != nullptr && std::string_view(id, id_length) == ZEP_PROTOCOL_ID;
    std::free(id);
    return used;
}
