// Helpers shared by the builder and parser tests: frames written as hex.
#ifndef TRZEP_TESTS_BUILDERS_BUILDERS_TEST_UTIL_H
#define TRZEP_TESTS_BUILDERS_BUILDERS_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace buildtest {

// "00 00 03 E8" -> the four bytes; spaces are ignored.
inline std::string unhex(const std::string &text)
{
    std::string out;
    std::string pair;
    for (char c : text) {
        if (c == ' ')
            continue;
        pair += c;
        if (pair.size() == 2) {
            out += static_cast<char>(std::stoul(pair, nullptr, 16));
            pair.clear();
        }
    }
    if (!pair.empty())
        throw std::invalid_argument("odd number of hex digits: " + text);
    return out;
}

inline const uint8_t *data_of(const std::string &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.data());
}

}  // namespace buildtest

#endif
