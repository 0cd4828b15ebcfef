// Requests answered with data: versions, locations, variables,
// installation status, statistics, configuration, available updates and the
// message queue.
#include <cstring>

#include "handlers_internal.h"

namespace sim {
namespace {

// Length of the UTF-8 sequence that `lead` starts; 0 when it starts none.
size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    // Leads from 0xF5 up would encode values beyond U+10FFFF, the end of Unicode.
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    // Continuation bytes, 0x80 to 0xBF, end up here too, since they cannot begin a character.
    return 0;
}

// One character from position `i` on; a byte that starts no valid sequence
// stands for itself.
uint32_t next_char(const std::string &text, size_t &i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = sequence_length(lead);
    // The second test catches a sequence cut off by the end of the text. The caller must keep i
    // below text.size(), or the index above and this subtraction go out of range.
    if (n == 0 || n > text.size() - i) {
        ++i;
        return lead;
    }
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9 the lead gives 0x03, and the loop makes 0x03 << 6 | 0x29 = 0xE9.
    uint32_t ch = n == 1 ? lead : lead & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        // Only the lead is consumed when the sequence breaks, so the byte that broke it is decoded
        // afresh: C3 41 gives 0xC3 and then 0x41.
        if ((c & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        ch = ch << 6 | (c & 0x3Fu);
    }
    i += n;
    return ch;
}

// UTF-8 text as 4-byte characters in host byte order, without a terminator.
std::string wide_text(const std::string &text)
{
    std::string out;
    // The loop has no step of its own; it ends because next_char moves i on by at least one byte
    // on every path.
    for (size_t i = 0; i < text.size();) {
        const uint32_t ch = next_char(text, i);
        char b[4];
        std::memcpy(b, &ch, 4);
        out.append(b, 4);
    }
    return out;
}

// The latest version is looked up only for whether it exists: a false result fails the call, but
// the number is not used. The path takes the version from the request, so name "app" and version 7
// give the download directory followed by "/app/7".
bool location(Agent &a, FieldReader &f, std::string &path)
{
    std::string name;
    uint32_t version = 0, latest = 0;
    if (!f.blob(name) || !f.u32(version) || !a.state.latest_version(name, latest))
        return false;
    path = a.store.download_dir() + "/" + name + "/" + std::to_string(version);
    return true;
}

// Both string requests run through here and differ only in the type put on a successful reply;
// failures go out as status frames for either.
std::string config_string(Agent &a, FieldReader &f, Reply type)
{
    std::string name, text;
    if (!f.blob(name))
        return status_frame(status_invalid);
    if (!a.store.config_text(name, text))
        return status_frame(status_not_found);
    return blob_frame(type, text);
}

}  // namespace

std::string on_latest_version(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t version = 0;
    if (!f.blob(name))
        return status_frame(status_invalid);
    if (!a.state.latest_version(name, version))
        return status_frame(status_not_found);
    return u32_frame(Reply::latest_update_version, version);
}

std::string on_location(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string path;
    // One failure covers both a body that cannot be read and a name without a latest version, so
    // the client gets status_not_found for each.
    if (!location(a, f, path))
        return status_frame(status_not_found);
    return blob_frame(Reply::update_location, path);
}

std::string on_location_wchar(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string path;
    if (!location(a, f, path))
        return status_frame(status_not_found);
    // Widening comes last, so the blob's length counts bytes and not characters: a path of 20
    // ASCII characters is sent as 80 bytes.
    return blob_frame(Reply::update_location_wchar, wide_text(path));
}

std::string on_get_variable(Agent &a, SessionInfo &, FieldReader &f)
{
    uint32_t channel = 0;
    std::string name;
    Variable v;
    // The reads run left to right and stop at the first failure, so their order here is the order
    // of the fields on the wire.
    if (!f.u32(channel) || !f.blob(name))
        return status_frame(status_invalid);
    if (!a.store.variable(channel, name, v))
        return status_frame(status_not_found);
    FieldWriter w;
    w.u32(v.attribute).blob(v.value);
    return make_frame(uint32_t(Reply::channel_variable), w.bytes());
}

std::string on_get_install(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t version = 0;
    InstallStatus st;
    if (!f.blob(name) || !f.u32(version))
        return status_frame(status_invalid);
    if (!a.store.install(name, version, st))
        return status_frame(status_not_found);
    FieldWriter w;
    w.u32(st.status).u32(st.status2).blob(st.text);
    return make_frame(uint32_t(Reply::installation_status), w.bytes());
}

std::string on_statistics(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t value = 0;
    if (!f.blob(name))
        return status_frame(status_invalid);
    if (!a.state.statistic(name, value))
        return status_frame(status_not_found);
    return u32_frame(Reply::statistics_int, value);
}

std::string on_config_int(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t value = 0;
    if (!f.blob(name))
        return status_frame(status_invalid);
    // A name that is absent and a name whose value is no integer get different statuses, so a
    // client can tell them apart.
    switch (a.store.config_int(name, value)) {
    case Lookup::found: return u32_frame(Reply::configuration_int, value);
    case Lookup::missing: return status_frame(status_not_found);
    case Lookup::not_integer: return status_frame(status_invalid);
    }
    // Reached only if the lookup returns something outside the three cases; it keeps the function
    // from ending without a value.
    return status_frame(status_failed);
}

std::string on_config_string(Agent &a, SessionInfo &, FieldReader &f)
{
    return config_string(a, f, Reply::configuration_string);
}

std::string on_config_string2(Agent &a, SessionInfo &, FieldReader &f)
{
    return config_string(a, f, Reply::configuration_string2);
}

std::string on_available_updates(Agent &a, SessionInfo &, FieldReader &)
{
    // Nothing is read from the request, so whatever its body holds is ignored and the whole answer
    // travels as one blob.
    return blob_frame(Reply::available_updates, a.state.available_updates());
}

std::string on_pending_messages(Agent &a, SessionInfo &, FieldReader &)
{
    return blob_frame(Reply::pending_messages, a.store.pending_messages());
}

std::string on_message_by_id(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string id, text;
    if (!f.blob(id))
        return status_frame(status_invalid);
    if (!a.store.message(id, text))
        return status_frame(status_not_found);
    return blob_frame(Reply::message_by_id, text);
}

std::string on_ack_message(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string id;
    if (!f.blob(id))
        return status_frame(status_invalid);
    // A failed acknowledgement is not a status reply: it comes back as ack_message_by_id with 0.
    // Only an id that cannot be read gives a status frame.
    return u32_frame(Reply::ack_message_by_id, a.store.ack_message(id) ? 1 : 0);
}

}  // namespace sim
