// Fuzz target: the check of the agent's answer to the hello, on arbitrary
// reply bytes held in a block of exactly their size. The result must be the
// one a plain reading of the reply gives: 6 for a reply shorter than its
// length word says, 3 for a header that does not decode, 0 for a status 11
// or a hello reply naming our protocol exactly, 1 for anything else.
#include <cstdint>
#include <string>

#include "client/zep_context.h"
#include "client/zep_hello.h"
#include "fuzz/fuzz_input.h"

namespace {

uint32_t be32(const uint8_t *at)
{
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The fields after the header: a U32 status, or BLOB id, U32, BLOB text.
int expected_fields(uint32_t type, const uint8_t *p, uint64_t left)
{
    if (type == 1000)
        return left >= 4 && be32(p) == 11 ? 0 : 1;
    if (type != 1010 || left < 4)
        return 1;
    const uint32_t id_length = be32(p);
    if (left - 4 < id_length)
        return 1;
    const std::string id(reinterpret_cast<const char *>(p + 4), id_length);
    left -= 4 + uint64_t{id_length};
    p += 4 + id_length;
    if (left < 8)  // version and the text's length word
        return 1;
    if (left - 8 < be32(p + 4))
        return 1;
    return id == "TRZEP-EXTAPI-3" ? 0 : 1;
}

int expected(const uint8_t *p, uint64_t size)
{
    if (size < 4 || size < uint64_t{be32(p)} + 4)
        return 6;
    if (size < 8)
        return 3;
    return expected_fields(be32(p + 4), p + 8, size - 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zep_context *ctx = zep_context_new();
    FUZZ_CHECK(zep_check_hello_reply(ctx, data, size) == expected(data, size));
    FUZZ_CHECK(zep_check_hello_reply(ctx, nullptr, size) == 6);
    zep_context_free(ctx);
    return 0;
}
