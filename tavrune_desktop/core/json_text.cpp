/*
 * Serialises JSON values into the program's fixed text forms and reads outside JSON strictly.
 * write walks the value recursively through write_value. write_value lays out objects and arrays
 * itself and hands strings and scalars to the library's dump. The named forms are preset Form
 * values passed to write. parse refuses a leading byte-order mark before it calls the library's
 * non-throwing parser, and parse_object also keeps only objects.
 */
#include "tavrune_desktop/core/json_text.h"

namespace tavrune::json_text {
namespace {

// With error_handler_t::replace, invalid UTF-8 in s is written as U+FFFD instead of throwing.
void write_string(std::string& out, const std::string& s, bool ascii) {
    // The library's own escaping: \" \\ \b \f \n \r \t, other controls and (optionally)
    // non-ASCII as \u00xx with lower-case digits, surrogate pairs beyond U+FFFF.
    out += Json(s).dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// Breaks the line and indents by indent spaces per level; with indent 1, level 2 gives two spaces.
void newline(std::string& out, const Form& form, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(form.indent * level), ' ');
}

void write_value(std::string& out, const Json& v, const Form& form, int level) {
    // Pretty layout puts a line break before each item and forces "," as the separator, because
    // the break takes the place of any space. form.item_sep only matters on one line, such as ", "
    // in store_form.
    const bool pretty = form.indent >= 0;
    const std::string_view item_sep = pretty ? std::string_view(",") : form.item_sep;
    switch (v.type()) {
        case Json::value_t::object: {
            // Empty containers stay on one line even in pretty layout, so {} never gets an inner
            // newline.
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            // Members come out in insertion order because Json is ordered_json.
            for (const auto& [key, member] : v.items()) {
                if (!first) out += item_sep;
                first = false;
                // Traced with indent 1: {"a":1} at level 0 becomes "{", newline, one space,
                // "\"a\": 1", newline, "}".
                if (pretty) newline(out, form, level + 1);
                write_string(out, key, form.ascii);
                out += form.key_sep;
                write_value(out, member, form, level + 1);
            }
            // The closing brace goes back to the container's own level.
            if (pretty) newline(out, form, level);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += item_sep;
                first = false;
                if (pretty) newline(out, form, level + 1);
                write_value(out, item, form, level + 1);
            }
            if (pretty) newline(out, form, level);
            out += ']';
            return;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), form.ascii);
            return;
        // Numbers, booleans and null use the library's one-line dump; they hold no non-ASCII, so
        // ascii changes nothing for them.
        default:
            out += v.dump(-1, ' ', form.ascii, Json::error_handler_t::replace);
            return;
    }
}

}  // namespace

std::string write(const Json& value, const Form& form) {
    std::string out;
    write_value(out, value, form, 0);
    return out;
}

std::string identity_form(const Json& value) {
    return write(value, {.indent = 1, .item_sep = ",", .key_sep = ": ", .ascii = true});
}
std::string settings_form(const Json& value) {
    return write(value, {.indent = 1, .item_sep = ",", .key_sep = ": ", .ascii = false});
}
std::string store_form(const Json& value) {
    // The only form with spaces after the separators on one line: {"a":1,"b":2} comes out as {"a":
    // 1, "b": 2}.
    return write(value, {.indent = -1, .item_sep = ", ", .key_sep = ": ", .ascii = false});
}
std::string compact(const Json& value) {
    return write(value, {.indent = -1, .item_sep = ",", .key_sep = ":", .ascii = false});
}
std::string request_body(const Json& value) {
    return write(value, {.indent = -1, .item_sep = ",", .key_sep = ":", .ascii = true});
}

std::optional<Json> parse(std::string_view text) {
    // The reader would skip a byte-order mark; outside JSON with one is refused.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    // With allow_exceptions false, a syntax error or trailing text after the value gives a
    // discarded value instead of an exception. No callback is given, so nothing is filtered.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<Json> parse_object(std::string_view text) {
    auto v = parse(text);
    // A valid array, string or number is refused here too, so callers only ever get objects.
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

}  // namespace tavrune::json_text
