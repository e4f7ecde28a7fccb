#pragma once
// The JSON text forms the program writes, and strict reading of outside JSON.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrune::json_text {

using Json = nlohmann::ordered_json;

// How a value is written. indent < 0 writes one line.
struct Form {
    int indent = -1;
    std::string_view item_sep = ",";
    std::string_view key_sep = ":";
    bool ascii = false;  // escape every non-ASCII character as \uXXXX (lower-case digits)
};

[[nodiscard]] std::string write(const Json& value, const Form& form);

// Identity file: one space per level, ": ", non-ASCII escaped (the file is pure ASCII).
[[nodiscard]] std::string identity_form(const Json& value);
// Settings file: one space per level, ": ", non-ASCII kept.
[[nodiscard]] std::string settings_form(const Json& value);
// Store plaintext: one line with ", " and ": ", non-ASCII kept.
[[nodiscard]] std::string store_form(const Json& value);
// Cards and envelope contents: no white space, non-ASCII kept.
[[nodiscard]] std::string compact(const Json& value);
// Relay request bodies: no white space, non-ASCII escaped.
[[nodiscard]] std::string request_body(const Json& value);

// Parses a complete JSON text (strict UTF-8, no byte-order mark). Nothing on any fault.
[[nodiscard]] std::optional<Json> parse(std::string_view text);
// As parse, and only when the value is an object.
[[nodiscard]] std::optional<Json> parse_object(std::string_view text);

}  // namespace tavrune::json_text
