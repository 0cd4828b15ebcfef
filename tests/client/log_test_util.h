// Helpers shared by the library-log tests: reading a log file and checking
// its time stamps.
#ifndef TRZEP_TESTS_CLIENT_LOG_TEST_UTIL_H
#define TRZEP_TESTS_CLIENT_LOG_TEST_UTIL_H

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace logtest {

// The first 24 characters of ctime ("Tue Mar  4 09:05:01 2025"), and the
// stamp that opens each line: those, a colon and a space.
inline const std::string kStampTime =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
inline const std::string kStamp = kStampTime + ": ";

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Lines without their newline; a last line without one is kept as well.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// True when `stamp` (24 characters) is ctime's text for a second between
// `from` and `to`.
inline bool stamp_between(const std::string &stamp, std::time_t from, std::time_t to)
{
    for (std::time_t t = from; t <= to; ++t) {
        char text[26];
        if (ctime_r(&t, text) != nullptr && stamp == std::string(text, 24))
            return true;
    }
    return false;
}

}  // namespace logtest

#endif
