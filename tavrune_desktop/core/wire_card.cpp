// Contact cards: the own card and public line, and parsing of a received one.
#include <algorithm>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/core/text.h"
#include "tavrune_desktop/core/wire.h"

namespace tavrune::wire {
namespace {

using json_text::Json;

constexpr std::string_view APP = "tavrune";
constexpr int CARD_VERSION = 3;

// Empty fields are kept and there is always at least one part. For example "a::b" gives "a", "",
// "b", and an empty input gives a single empty string. When no separator is left, end is npos and
// substr takes the rest of the input.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(sep, start);
        parts.emplace_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The public line read as a card object; nothing unless it has the line's shape.
std::optional<Json> line_as_card(std::string_view line) {
    // The fields are app, then a second field that is never checked, then id, key and fingerprint,
    // in the order public_line writes them. Fields past the fifth are ignored. The id is also used
    // as the name, so the peer shows under its short id.
    const auto parts = split(line, ':');
    if (parts.size() < 5 || parts[0] != APP) return std::nullopt;
    Json card = Json::object();
    card["v"] = 1;
    card["app"] = APP;
    card["id"] = parts[2];
    card["name"] = parts[2];
    card["pk"] = parts[3];
    card["fp"] = parts[4];
    return card;
}

// A missing member and a member that is an array, object or null both give nothing, because
// text_of refuses those types. A number such as 5 comes back as the text "5".
std::optional<std::string> member_text(const Json& card, const char* name) {
    auto it = card.find(name);
    if (it == card.end()) return std::nullopt;
    return text_of(*it);
}

// Entries that are not text, or that normalize_url rejects, are skipped and take no slot.
// Duplicates are found by comparing the normalized URLs, so two spellings of one relay count once.
std::vector<std::string> card_relays(const Json& card) {
    std::vector<std::string> relays;
    auto vr = card.find("vr");
    // Anything but an array announces no usable relay.
    if (vr == card.end() || !vr->is_array()) return relays;
    for (const auto& entry : *vr) {
        auto raw = text_of(entry);
        if (!raw) continue;
        auto url = relayproto::normalize_url(*raw);
        if (!url) continue;
        if (std::find(relays.begin(), relays.end(), *url) != relays.end()) continue;
        relays.push_back(std::move(*url));
        // Later entries can only be dropped: the list is cut to the first distinct ones.
        if (relays.size() == relayproto::MAX_RELAYS_PER_CONTACT) break;
    }
    return relays;
}

std::optional<PeerPublic> read_card(const Json& card) {
    // The optional is compared directly with APP, so a missing "app" member fails the same way as
    // a different value. The "v" member is never read.
    if (member_text(card, "app") != APP) return std::nullopt;
    const auto pk = member_text(card, "pk");
    const auto fp = member_text(card, "fp");
    const auto id = member_text(card, "id");
    // The name and the relays are optional. The key, the fingerprint and the id are required.
    if (!pk || !fp || !id) return std::nullopt;
    Bytes key;
    try {
        key = cryptobox::b64d(*pk);
    } catch (const Error&) {
        return std::nullopt;
    }
    // A base64 text that decodes to the wrong length is refused here, before any derivation from
    // the key.
    if (key.size() != cryptobox::KEY_LEN) return std::nullopt;
    // The fingerprint and the id must both be the ones derived from this key, so a card cannot
    // pair a key with another key's id or fingerprint.
    if (*fp != cryptobox::fingerprint(key)) return std::nullopt;
    if (*id != cryptobox::short_id(key)) return std::nullopt;

    PeerPublic peer;
    peer.short_id = *id;
    auto name = member_text(card, "name");
    // A missing or empty name falls back to the short id.
    peer.display_name = name && !name->empty() ? std::move(*name) : peer.short_id;
    peer.public_key = std::move(key);
    peer.fingerprint = *fp;
    peer.relays = card_relays(card);
    return peer;
}

}  // namespace

// The relays are written exactly as given, not normalized, and at most MAX_RELAYS_PER_CONTACT of
// them are kept. The "vr" member is left out when there are none. The fingerprint is computed from
// the key, so read_card's check passes.
std::string pairing_payload(std::string_view short_id, std::string_view name, ByteView public_key,
                            std::span<const std::string> relays) {
    Json card = Json::object();
    card["v"] = CARD_VERSION;
    card["app"] = APP;
    card["id"] = short_id;
    card["name"] = name;
    card["pk"] = cryptobox::b64(public_key);
    card["fp"] = cryptobox::fingerprint(public_key);
    if (!relays.empty()) {
        Json vr = Json::array();
        for (const auto& url :
             relays.first(std::min(relays.size(), relayproto::MAX_RELAYS_PER_CONTACT)))
            vr.push_back(url);
        card["vr"] = std::move(vr);
    }
    return compact_json(card);
}

// Builds the five colon-separated fields that line_as_card splits back, with the literal "1" in
// the unchecked second field.
std::string public_line(std::string_view short_id, ByteView public_key) {
    std::string line = "tavrune:1:";
    line += short_id;
    line += ':';
    line += cryptobox::b64(public_key);
    line += ':';
    line += cryptobox::fingerprint(public_key);
    return line;
}

// A missing text is treated as empty. The input is tried as JSON first and only then as a public
// line. Any std::exception thrown while parsing or reading becomes nothing.
std::optional<PeerPublic> parse_peer(std::optional<std::string_view> text) {
    try {
        const std::string trimmed = text::trim(text.value_or(std::string_view()));
        if (trimmed.empty()) return std::nullopt;
        // Invalid JSON yields nothing here, which sends the text on to the line form.
        std::optional<Json> card = json_text::parse(trimmed);
        // Valid JSON that is not an object is refused, not tried as a line.
        if (!card) card = line_as_card(trimmed);
        if (!card || !card->is_object()) return std::nullopt;
        return read_card(*card);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavrune::wire
