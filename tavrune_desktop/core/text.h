#pragma once
// Unicode helpers: white space, lower-casing and UTF-8 decoding, by the Unicode rules.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrune::text {

// Removes Unicode White_Space at both ends.
[[nodiscard]] std::string trim(std::string_view s);
// Splits at runs of White_Space and joins the words with one space (no space at the ends).
[[nodiscard]] std::string collapse_ws(std::string_view s);
// Full lower-casing (root locale), as used for sorting names.
[[nodiscard]] std::string lower(std::string_view s);
// Valid UTF-8 from any bytes: U+FFFD for each maximal ill-formed subpart.
[[nodiscard]] std::string decode_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Number of code points of valid UTF-8.
[[nodiscard]] std::size_t length(std::string_view s);
// The first n code points of valid UTF-8.
[[nodiscard]] std::string prefix(std::string_view s, std::size_t n);

}  // namespace tavrune::text
