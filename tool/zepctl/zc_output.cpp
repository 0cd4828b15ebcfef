/*
 * Turns results and failures into what zepctl prints, and converts between UTF-8, wide characters
 * and escaped text. One decoder, sequence_at, decides what counts as valid UTF-8 for both the
 * validity test and the conversion to wide characters. put_text stores bytes as they are and
 * relies on dump to replace the invalid ones when the object is written. Standard output goes
 * through Output::write, whose mutex keeps lines from different threads whole.
 */
#include "zc_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zepctl {
namespace {

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF included).
size_t sequence_at(std::string_view s, size_t at)
{
    // Plain char may be signed, so bytes from 0x80 up must be made unsigned before they are
    // compared. `at` must lie inside the text.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(at);
    if (lead < 0x80)
        return 1;
    size_t n = 0;
    // Only the second byte has a range that depends on the lead. After E0 it starts at A0 and
    // after F0 at 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out
    // surrogates; after F4 it ends at 8F, which stops at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // A sequence cut off by the end of the text is rejected here, before any byte past the end
    // could be read.
    if (s.size() - at < n)
        return 0;
    if (b(at + 1) < lo || b(at + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if ((b(at + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

// Expects a scalar value; the caller replaces others first. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

bool valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = sequence_at(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void put_text(Json &object, const std::string &key, std::string_view bytes)
{
    // Invalid bytes go in unchanged, so such an object must be serialised with dump below; the
    // JSON library's default is to throw on them.
    object[key] = std::string(bytes);
    if (valid_utf8(bytes))
        return;
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 15];
    }
    object[key + "_hex"] = hex;
}

std::string plain_text(std::string_view bytes, bool keep_lines)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c == 0x7F) && !(keep_lines && (c == '\n' || c == '\t'))) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string utf8_from_wide(const std::wstring &wide)
{
    std::string out;
    for (const wchar_t w : wide) {
        // wchar_t can be signed. Going through its unsigned twin turns a negative value into a
        // large one, which then fails the range test and becomes U+FFFD.
        const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
        const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        append_utf8(out, scalar ? c : char32_t(0xFFFD));
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_at(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        // ASCII and invalid bytes share this branch and advance by one byte: a lone E9 becomes
        // U+00E9.
        if (n <= 1) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The shifted mask keeps the payload bits of the lead: 1F for two bytes, 0F for three, 07
        // for four. For E2 82 AC that leaves 2, then 0x82, then 0x20AC.
        char32_t c = lead & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k)
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        out += static_cast<wchar_t>(c);
        i += n;
    }
    return out;
}

std::string dump(const Json &object)
{
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Output::write(const std::string &text)
{
    // Held over both the write and the flush, so events from the notification thread do not mix
    // with other output, and a reader on a pipe gets each line at once.
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Output::emit(const Json &object, const std::string &line)
{
    write((json_ ? dump(object) : line) + "\n");
}

void Output::error(int code, std::string_view name, std::string_view message)
{
    if (json_) {
        Json e = Json::object();
        e["code"] = code;
        e["name"] = std::string(name);
        put_text(e, "message", message);
        // write takes and releases the mutex itself, so it has to be called before the lock below;
        // std::mutex cannot be locked twice by one thread.
        write(dump(Json{{"error", e}}) + "\n");
    }
    std::string line = "zepctl: " + plain_text(message) + "\n";
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zepctl
