/*
 * Tests the two forms a peer's public details travel in. One is a compact JSON card with app, id,
 * name, pk, fp and optional v and vr; the other is a colon-separated line, head:id:pk:fp. Round
 * trips use freshly generated keys. The variant and refusal tables edit one part of an otherwise
 * valid card or line and check whether parse_peer accepts it, which display name it derives and
 * how it cleans up the relay list.
 */
#include <gtest/gtest.h>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;
using json_text::Json;

namespace {

// One public key together with the three text forms that cards and lines carry, all derived from
// it, so a test can swap one form while the others stay consistent.
struct Keys {
    Bytes pub;
    std::string id, fp, pk;
};

// Also fed 31- and 33-byte keys below, so those refusal cases differ from a valid card only in key
// length.
Keys keys_of(const Bytes& pub) {
    return {pub, cryptobox::short_id(pub), cryptobox::fingerprint(pub), cryptobox::b64(pub)};
}

Keys fresh_keys() {
    return keys_of(cryptobox::generate_keypair().public_key);
}

std::string card_text(const Json& card) {
    return wire::compact_json(card);
}

// Builds a full card without vr, with members in this fixed order. The default name holds a
// non-ASCII letter, so display names are checked as UTF-8 text.
Json card_of(const Keys& k, std::string_view name = "Zoé") {
    return Json{{"v", 3},       {"app", "tavrune"}, {"id", k.id},
                {"name", name}, {"pk", k.pk},       {"fp", k.fp}};
}

// With the default head this gives tavrune:1:id:pk:fp, five colon-separated parts; the tests then
// vary the head, the part count or one field.
std::string line_of(const std::string& id, const std::string& pk, const std::string& fp,
                    const std::string& head = "tavrune:1") {
    return head + ":" + id + ":" + pk + ":" + fp;
}

// Changes only A to Z and leaves every other byte alone, so base64url or UTF-8 text differs only
// in its letters; used to show that fingerprint and short-id checks are case-sensitive.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// A card gives back the given name and relays. A line carries no name, so the display name falls
// back to the short id and the relay list is empty.
TEST(WireCard, OwnCardAndLineParseBack) {
    const Keys k = fresh_keys();
    const std::vector<std::string> relays = {"https://one.example/r/", "https://two.example:8443/"};

    auto from_card = wire::parse_peer(wire::pairing_payload(k.id, "Élodie Ç", k.pub, relays));
    ASSERT_TRUE(from_card);
    EXPECT_EQ(*from_card, (wire::PeerPublic{k.id, "Élodie Ç", k.pub, k.fp, relays}));

    auto from_line = wire::parse_peer(wire::public_line(k.id, k.pub));
    ASSERT_TRUE(from_line);
    EXPECT_EQ(*from_line, (wire::PeerPublic{k.id, k.id, k.pub, k.fp, {}}));
}

// Without relays, vr is left out rather than written as an empty array. With six relays only the
// first four, in input order, are written, and the text holds no spaces.
TEST(WireCard, RelayMemberAbsentWithoutRelaysAndCutToFour) {
    const Keys k = fresh_keys();
    auto none = json_text::parse_object(wire::pairing_payload(k.id, "A", k.pub, {}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->contains("vr"));

    const std::vector<std::string> six = {"https://a/", "https://b/", "https://c/",
                                          "https://d/", "https://e/", "https://f/"};
    const std::string text = wire::pairing_payload(k.id, "A", k.pub, six);
    auto card = json_text::parse_object(text);
    ASSERT_TRUE(card);
    EXPECT_EQ((*card)["vr"], Json({"https://a/", "https://b/", "https://c/", "https://d/"}));
    EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(WireCard, CompactJsonEscapesOnlyWhatItMust) {
    const Json v = {{"s", "é/\"\\\n\x01"}, {"n", 3}, {"t", true}, {"a", Json::array({1, "x"})}};
    EXPECT_EQ(wire::compact_json(v),
              "{\"s\":\"é/\\\"\\\\\\n\\u0001\",\"n\":3,\"t\":true,\"a\":[1,\"x\"]}");
}

// Every case must parse to the same key, id and fingerprint with no relays; only the expected
// display name changes. An empty, null or missing name falls back to the short id.
TEST(WireCard, AcceptedVariants) {
    const Keys k = fresh_keys();
    Json no_v = card_of(k);
    no_v.erase("v");
    Json odd_v = card_of(k);
    odd_v["v"] = "quatre";
    Json empty_name = card_of(k, "");
    Json null_name = card_of(k);
    null_name["name"] = nullptr;
    Json no_name = card_of(k);
    no_name.erase("name");
    Json null_vr = card_of(k);
    null_vr["vr"] = nullptr;
    Json string_vr = card_of(k);
    string_vr["vr"] = "https://one.example/";

    // Written by hand: a value this deep must never be written back out.
    const std::string nested_name =
        "{\"app\":\"tavrune\",\"id\":\"" + k.id + "\",\"pk\":\"" + k.pk + "\",\"fp\":\"" + k.fp +
        "\",\"name\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    struct Case {
        std::string label, text, name;
    };
    // Lines accept any head version and ignore parts after the fifth. Both forms tolerate
    // surrounding white space. A trailing = on the key is accepted, and a null or non-array vr
    // counts as no relays.
    const std::vector<Case> cases = {
        {"line version 2", line_of(k.id, k.pk, k.fp, "tavrune:2"), k.id},
        {"line any version", line_of(k.id, k.pk, k.fp, "tavrune:x"), k.id},
        {"line with a sixth part", line_of(k.id, k.pk, k.fp) + ":extra:more", k.id},
        {"line padded with white space", " \r\n\t" + line_of(k.id, k.pk, k.fp) + "\n \n", k.id},
        {"card padded with white space", "\n  " + card_text(card_of(k)) + " \r\n", "Zoé"},
        {"card without v", card_text(no_v), "Zoé"},
        {"card with any v", card_text(odd_v), "Zoé"},
        {"empty name", card_text(empty_name), k.id},
        {"null name", card_text(null_name), k.id},
        {"no name", card_text(no_name), k.id},
        {"null vr", card_text(null_vr), "Zoé"},
        {"vr not an array", card_text(string_vr), "Zoé"},
        {"key with padding", line_of(k.id, k.pk + "=", k.fp), k.id},
        {"deeply nested name", nested_name, k.id},
    };
    // The nested case shows parse_peer handles 200000 levels of arrays without failing; such a
    // name is not a string, so it falls back to the short id.
    for (const auto& c : cases) {
        auto peer = wire::parse_peer(c.text);
        ASSERT_TRUE(peer) << c.label;
        EXPECT_EQ(*peer, (wire::PeerPublic{k.id, c.name, k.pub, k.fp, {}})) << c.label;
    }
}

// Every text here must give no peer. The app and the line head must match exactly, case included.
// The fingerprint must be this key's own dashed, upper-case form. The short id must match the key.
// The key must decode to 32 bytes, and the text must be a JSON object or a well-formed line.
TEST(WireCard, RefusalsGiveNoCard) {
    const Keys k = fresh_keys();
    const Keys other = fresh_keys();
    const Bytes b31(k.pub.begin(), k.pub.end() - 1);
    Bytes b33 = k.pub;
    b33.push_back(7);
    const Keys k31 = keys_of(b31);
    const Keys k33 = keys_of(b33);

    // Replaces one member of a valid card, or removes it when given a discarded Json, which serves
    // as the marker because it is never a real member value.
    auto with = [&](const Keys& keys, const char* member, Json value) {
        Json card = card_of(keys);
        if (value.is_discarded())
            card.erase(member);
        else
            card[member] = std::move(value);
        return card_text(card);
    };
    const Json drop(Json::value_t::discarded);
    const std::string line = line_of(k.id, k.pk, k.fp);
    std::string undashed = k.fp;
    std::erase(undashed, '-');

    // The first case passes std::nullopt, so parse_peer takes an optional text. Card and line
    // cases come in pairs, so each rule is checked in both forms.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"absent text", std::nullopt},
        {"empty text", ""},
        {"white space only", " \n\t "},
        {"lower-case fingerprint, card", with(k, "fp", lower_ascii(k.fp))},
        {"lower-case fingerprint, line", line_of(k.id, k.pk, lower_ascii(k.fp))},
        {"fingerprint without dashes", with(k, "fp", undashed)},
        {"another key's fingerprint", with(k, "fp", other.fp)},
        {"31-byte key, card", card_text(card_of(k31))},
        {"33-byte key, card", card_text(card_of(k33))},
        {"31-byte key, line", line_of(k31.id, k31.pk, k31.fp)},
        {"33-byte key, line", line_of(k33.id, k33.pk, k33.fp)},
        {"key not base64url", with(k, "pk", "%%%")},
        {"key as a number", with(k, "pk", 12345)},
        {"foreign short id, card", with(k, "id", other.id)},
        {"foreign short id, line", line_of(other.id, k.pk, k.fp)},
        {"lower-case short id", with(k, "id", lower_ascii(k.id))},
        {"app in other case", with(k, "app", "Tavrune")},
        {"app missing", with(k, "app", drop)},
        {"app not a string", with(k, "app", 1)},
        {"line head in other case", line_of(k.id, k.pk, k.fp, "Tavrune:1")},
        {"line with four parts", "tavrune:1:" + k.id + ":" + k.pk},
        {"pk missing", with(k, "pk", drop)},
        {"fp missing", with(k, "fp", drop)},
        {"id missing", with(k, "id", drop)},
        {"JSON string holding a valid line", card_text(Json(line))},
        {"JSON array", "[" + card_text(card_of(k)) + "]"},
        {"JSON number", "42"},
        {"truncated card", card_text(card_of(k)).substr(0, 40)},
        {"invalid UTF-8", "tavrune:1:\xff\xfe:" + k.pk + ":" + k.fp},
        {"wrong fingerprint fixture", read_file(test::data_path("card_wrong_fingerprint.json"))},
        {"foreign id fixture", read_file(test::data_path("card_foreign_id.json"))},
    };
    for (const auto& [label, text] : cases)
        EXPECT_FALSE(wire::parse_peer(text)) << label;
}

// A relay is kept only if it uses https with no query. The host is lower-cased, surrounding spaces
// are trimmed, default port 443 is dropped and a trailing slash is added. Non-string entries are
// skipped, and duplicates after this clean-up count once. Of the distinct survivors, node, two,
// three and four fill the four slots, so five.example is cut.
TEST(WireCard, RelaysNormalisedDistinctFirstFour) {
    const Keys k = fresh_keys();
    Json card = card_of(k);
    card["vr"] = Json::array({
        "http://plain.example/",            // not https
        "https://q.example/relay?op=info",  // query
        "https://Node.Example/r",           // kept as https://node.example/r/
        nullptr,                            // not text
        "https://node.example/r/",          // same node written differently
        Json::object({{"u", "https://x.example/"}}), "  two.example/index.php ",
        "https://three.example:443/", "https://four.example:8443",
        "https://five.example/",  // beyond the fourth distinct one
    });
    auto peer = wire::parse_peer(card_text(card));
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->relays,
              (std::vector<std::string>{"https://node.example/r/", "https://two.example/index.php",
                                        "https://three.example/", "https://four.example:8443/"}));
}
