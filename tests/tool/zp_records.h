// Builders for progress records as the update agent writes them: 32-bit
// integers in host byte order, then a NUL-terminated name.
#ifndef TRZEP_TESTS_TOOL_ZP_RECORDS_H
#define TRZEP_TESTS_TOOL_ZP_RECORDS_H

#include <cstdint>
#include <cstring>
#include <string>

namespace zprec {

inline void put(std::string &out, int32_t value)
{
    // Copying the bytes keeps the host's order, whatever it is.
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    out.append(bytes, sizeof bytes);
}

// Overwrites the length word.
inline std::string with_length(std::string record, int32_t length)
{
    // The record must hold at least four bytes. It is a copy, so the caller's record stays as it
    // was.
    std::memcpy(record.data(), &length, sizeof length);
    return record;
}

inline std::string completed(const std::string &name)
{
    std::string r;
    // Five integers make 20 bytes, this length included, and the name adds its NUL: "pkg" gives
    // 24.
    put(r, static_cast<int32_t>(20 + name.size() + 1));
    put(r, 0x5a5a5a5a);  // not interpreted
    put(r, 1);
    put(r, 0x11111111);
    put(r, 0x22222222);
    r += name;
    r.push_back('\0');
    return r;
}

struct state_fields {
    int32_t comm = 0;
    int32_t percent = 0;
    int32_t app = 1;
    int32_t aux1 = 0, aux2 = 0, aux3 = 0, aux4 = 0;
};

inline std::string state_with(const state_fields &f, const std::string &name, int32_t kind = 3)
{
    std::string r;
    // Ten integers here, so "pkg" gives 44.
    put(r, static_cast<int32_t>(40 + name.size() + 1));
    put(r, 0x5a5a5a5a);
    put(r, kind);
    // The order in the record differs from that in the struct: comm comes fourth of these seven.
    for (int32_t v : {f.aux1, f.percent, f.app, f.comm, f.aux2, f.aux3, f.aux4})
        put(r, v);
    r += name;
    r.push_back('\0');
    return r;
}

inline std::string state(int32_t comm, const std::string &name = "pkg", int32_t percent = 0)
{
    // Fields not set here keep their defaults, so app is 1.
    state_fields f;
    f.comm = comm;
    f.percent = percent;
    return state_with(f, name);
}

}  // namespace zprec

#endif
