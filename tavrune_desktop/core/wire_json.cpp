/*
 * Two helpers shared by the card and envelope code: compact JSON output, and a scalar read as
 * text, where strings stay as they are and numbers or booleans become their compact JSON.
 */
#include "tavrune_desktop/core/wire.h"

namespace tavrune::wire {

std::string compact_json(const json_text::Json& value) {
    return json_text::compact(value);
}

std::optional<std::string> text_of(const json_text::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return json_text::compact(value);
    return std::nullopt;
}

}  // namespace tavrune::wire
