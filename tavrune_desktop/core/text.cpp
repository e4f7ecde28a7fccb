/*
 * Implements the text helpers on ICU. for_each_cp walks UTF-8 one code point at a time with byte
 * offsets. trim, collapse_ws, decode_utf8, length and prefix build on it, testing the White_Space
 * property and copying the original bytes between offsets. lower converts through a UnicodeString,
 * and is_valid_utf8 uses the strict decoding macro.
 */
#include "tavrune_desktop/core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tavrune::text {
namespace {

// Calls f(code point, start, end) for each code point; ill-formed parts come as U+FFFD.
template <typename F>
void for_each_cp(std::string_view s, F&& f) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        const int32_t start = i;
        UChar32 c = 0;
        // The macro moves i past the code point or ill-formed subpart, so the loop always advances
        // and start to i spans the bytes consumed.
        U8_NEXT_OR_FFFD(p, i, len, c);
        f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
    }
}

}  // namespace

std::string trim(std::string_view s) {
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    // first is the start of the first non-space code point and last the end of the latest one: for
    // " ab " they are 1 and 3, giving "ab"; all white space leaves first unset.
    for_each_cp(s, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return;
        if (first == std::string_view::npos) first = start;
        last = end;
    });
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, last - first));
}

std::string collapse_ws(std::string_view s) {
    std::string out;
    bool pending_space = false;
    for_each_cp(s, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // A space is owed only after some word, so leading white space adds nothing and
            // trailing white space is never written: "  a \t b  " gives "a b".
            pending_space = !out.empty();
            return;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(s.substr(start, end - start));
    });
    return out;
}

std::string lower(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_cp(bytes, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (c == 0xFFFD) {
            out += "\xEF\xBF\xBD";  // one replacement per ill-formed subpart
        } else {
            out.append(bytes.substr(start, end - start));
        }
    });
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto len = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for_each_cp(s, [&](UChar32, std::size_t, std::size_t) { ++n; });
    return n;
}

std::string prefix(std::string_view s, std::size_t n) {
    std::size_t count = 0;
    std::size_t cut = s.size();
    for_each_cp(s, [&](UChar32, std::size_t start, std::size_t) {
        // cut becomes the start of code point number n, counted from zero: prefix("héllo", 2) cuts
        // at byte 3 and gives "hé". When n is at or past the length, the whole string is returned.
        if (count == n && cut == s.size()) cut = start;
        ++count;
    });
    return std::string(s.substr(0, cut));
}

}  // namespace tavrune::text
