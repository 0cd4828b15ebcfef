// Fuzz target: the reply dispatcher on a handle with every callback
// registered, fed arbitrary reply bytes (several frames, cut frames, wrong
// length words, unknown types). A model of the frame walk says what the
// dispatch must return, how many bytes it must leave unread and how often
// each callback must run; the handle's slots must stay well formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_log.h"
#include "fuzz/fuzz_input.h"
#include "trzep/trl_buffer.h"

namespace {

enum field { U32, BLOB };

struct counts {
    int update = 0;
    int variable = 0;
    int progress = 0;
};

counts seen;

void on_update(const char *name, int32_t, void *user_data)
{
    FUZZ_CHECK(user_data == &seen);
    FUZZ_CHECK(name != nullptr);
    (void)std::strlen(name);  // terminated inside its block
    ++seen.update;
}

void on_variable(int32_t, void *user_data)
{
    FUZZ_CHECK(user_data == &seen);
    ++seen.variable;
}

void on_progress(int32_t, int32_t, int32_t, const char *text, void *user_data)
{
    FUZZ_CHECK(user_data == &seen);
    if (text != nullptr)
        (void)std::strlen(text);
    ++seen.progress;
}

uint32_t be32(const std::string &bytes, size_t at)
{
    return uint32_t{static_cast<uint8_t>(bytes[at])} << 24 |
           uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// Decodes `fields` at `at`; false (nothing consumed) unless all are there.
// Numbers and blobs go to `numbers` and `blobs` in order.
bool decode(const std::string &bytes, size_t &at, std::initializer_list<field> fields,
            std::vector<uint32_t> &numbers, std::vector<std::string> &blobs)
{
    size_t p = at;
    for (field f : fields) {
        if (bytes.size() - p < 4)
            return false;
        const uint32_t word = be32(bytes, p);
        p += 4;
        if (f == U32) {
            numbers.push_back(word);
        } else {
            if (bytes.size() - p < word)
                return false;
            blobs.push_back(bytes.substr(p, word));
            p += word;
        }
    }
    at = p;
    return true;
}

struct model_result {
    int result = 0;
    size_t left = 0;  // unread bytes after the dispatch
    counts calls;
};

constexpr uint32_t kNone = 0xFFFFFFFF;

// One handler: its result, consuming its fields from `at`; -1 for a type
// without handler.
int model_handle(uint32_t type, const std::string &bytes, size_t &at, counts &calls)
{
    std::vector<uint32_t> n;
    std::vector<std::string> b;
    switch (type) {
    case 1000:
    case 1072:
    case 1101:
    case 1103:
        return decode(bytes, at, {U32}, n, b) && n[0] != kNone;
    case 1010:
        return decode(bytes, at, {BLOB, U32, BLOB}, n, b) && b[0] == "TRZEP-EXTAPI-3";
    case 1052:
    case 1113:
        decode(bytes, at, {U32}, n, b);
        return 1;
    case 1053:
    case 1055:
    case 1102:
    case 1104:
    case 1105:
    case 1111:
    case 1112:
        return decode(bytes, at, {BLOB}, n, b);
    case 1060:
        return decode(bytes, at, {U32, BLOB}, n, b);
    case 1091:
        return decode(bytes, at, {U32, U32, BLOB}, n, b);
    case 1100:
        return decode(bytes, at, {U32}, n, b);
    case 2010: {
        // The text alone decides the call; a missing number does not.
        size_t probe = at;
        if (decode(bytes, probe, {BLOB}, n, b))
            ++calls.update;
        decode(bytes, at, {BLOB, U32}, n, b);
        return 1;
    }
    case 2020:
        decode(bytes, at, {U32, U32, U32}, n, b);
        ++calls.progress;
        return 1;
    case 2021:
        decode(bytes, at, {U32, BLOB}, n, b);
        ++calls.progress;
        return 1;
    case 2060:
        decode(bytes, at, {U32}, n, b);
        ++calls.variable;
        return 1;
    case 2070: {
        const uint32_t level = decode(bytes, at, {U32}, n, b) ? n[0] : kNone;
        return level <= 99;
    }
    default:
        return -1;
    }
}

model_result model_dispatch(const std::string &bytes)
{
    model_result m;
    size_t at = 0;
    for (;;) {
        const size_t have = bytes.size() - at;
        if (have <= 4 || int64_t{static_cast<int32_t>(be32(bytes, at))} + 4 > int64_t(have))
            break;
        if (have < 8) {
            m.result = 0;
            break;
        }
        const uint32_t type = be32(bytes, at + 4);
        at += 8;
        const int result = model_handle(type, bytes, at, m.calls);
        if (result < 0) {
            m.result = 0;
            break;
        }
        m.result = result;
    }
    m.left = bytes.size() - at;
    return m;
}

void check_slots(const zep_context *ctx)
{
    if (ctx->result_data != nullptr)
        FUZZ_CHECK(ctx->result_data[ctx->result_len] == '\0');
    if (ctx->server_text != nullptr)
        (void)std::strlen(ctx->server_text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every log line is formatted (and thrown away), with the frames' texts.
    zep_log_open("/dev/null", "w");
    log_level = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    zep_context *ctx = zep_context_new();
    ctx->update_callback = on_update;
    ctx->update_user_data = &seen;
    ctx->variable_callback = on_variable;
    ctx->variable_user_data = &seen;
    ctx->progress_callback = on_progress;
    ctx->progress_user_data = &seen;
    seen = counts{};

    trl_buffer *reply = trl_buffer_new();
    trl_buffer_append(reply, data, size);
    const int result = zep_dispatch_reply(ctx, reply);

    const model_result want = model_dispatch(bytes);
    FUZZ_CHECK(result == want.result);
    FUZZ_CHECK(trl_buffer_length(reply) == want.left);
    FUZZ_CHECK(seen.update == want.calls.update);
    FUZZ_CHECK(seen.variable == want.calls.variable);
    FUZZ_CHECK(seen.progress == want.calls.progress);
    check_slots(ctx);

    trl_buffer_free(reply);
    std::free(ctx->result_data);
    std::free(ctx->server_text);
    zep_context_free(ctx);
    return 0;
}
