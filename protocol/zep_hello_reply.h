// The fields of the agent's answer to the hello: protocol id, protocol
// version, the agent's text.
#ifndef TRZEP_PROTOCOL_ZEP_HELLO_REPLY_H
#define TRZEP_PROTOCOL_ZEP_HELLO_REPLY_H

#include <cstdint>

struct zep_hello_reply {
    bool our_protocol;     // the id is there and is ZEP_PROTOCOL_ID exactly
    uint32_t version;      // 0 when missing
    char *text;            // NUL-terminated copy or null; the caller frees it with free()
    uint32_t text_length;  // 0 when missing
};

// Decodes the fields that follow the header from the `available` bytes at
// `fields`, never reading beyond them. Returns the bytes consumed, or 0 when
// the fields are not all there; *reply is filled in either case, and its
// text belongs to the caller in either case.
uint64_t zep_decode_hello_reply(const uint8_t *fields, uint64_t available, zep_hello_reply *reply);

#endif
