/*
 * Tests wire envelopes: seal_message and seal_seen encrypt with the shared secret of the sender's
 * private key and the recipient's public key, and open_envelope tries the recipient's contacts to
 * find the sender. A non-ephemeral message travels as raw text under aad_text; ephemeral messages
 * and seen receipts travel as compact JSON under aad_sealed. craft seals any plaintext under any
 * claimed sender id, to probe how opening reads odd content, which contact it picks and what it
 * refuses. open_envelope_with_keys with precomputed keys must give the same results.
 */
#include <gtest/gtest.h>

#include <set>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;
using json_text::Json;

namespace {

// Each instance gets a fresh key pair, and id is derived from it, so kp must stay declared before
// id.
struct User {
    cryptobox::KeyPair kp = cryptobox::generate_keypair();
    std::string id = cryptobox::short_id(kp.public_key);

    // The Contact a peer would store for this user; the trailing 0 and {} leave the last two
    // fields zero and empty.
    [[nodiscard]] Contact as_contact(std::string name = "x") const {
        return {id,
                std::move(name),
                cryptobox::b64(kp.public_key),
                cryptobox::fingerprint(kp.public_key),
                0,
                {}};
    }
};

// An envelope with any plaintext, as a peer running other code could send.
std::string craft(const User& from, const User& to, std::string_view plaintext, bool sealed,
                  std::string_view from_id = {}) {
    // An empty from_id means the real sender's id. A non-empty one keeps the real key but claims
    // another id in the associated data.
    const std::string sender = from_id.empty() ? from.id : std::string(from_id);
    const SecureBytes key = cryptobox::shared_secret(from.kp.private_key, to.kp.public_key);
    // The associated data binds the sender id and then the recipient id, with the sealed form
    // adding a version suffix, so opening must rebuild it from the same ids or decryption fails.
    const Bytes aad = sealed ? wire::aad_sealed(sender, to.id) : wire::aad_text(sender, to.id);
    return cryptobox::b64(cryptobox::encrypt(key, as_bytes(plaintext), aad));
}

// Decrypts directly with the recipient's side of the shared secret, without open_envelope, to see
// the exact plaintext bytes a sealer produced.
std::string plaintext_of(const User& from, const User& to, const std::string& envelope,
                         const Bytes& aad) {
    const SecureBytes key = cryptobox::shared_secret(to.kp.private_key, from.kp.public_key);
    return to_string(cryptobox::decrypt(key, cryptobox::b64d(envelope), aad));
}

// Expected result with an empty body, not ephemeral and no ids unless they are given.
wire::Opened opened(std::string peer, std::string_view kind, std::string body = {},
                    bool ephemeral = false, std::vector<std::string> ids = {}) {
    return {std::move(peer), std::string(kind), std::move(body), ephemeral, std::move(ids)};
}

std::optional<wire::Opened> open_by(const User& me, const std::vector<Contact>& contacts,
                                    const std::string& envelope) {
    return wire::open_envelope(me.kp.private_key, me.id, contacts, envelope);
}

// Gives id0, id1 and so on up to n-1, used to test the cut on receipt ids.
std::vector<std::string> numbered(std::size_t n, std::string_view prefix = "id") {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i)
        ids.push_back(std::string(prefix) + std::to_string(i));
    return ids;
}

class WireEnvelope : public ::testing::Test {
  protected:
    User alice, bob, carol;
};

}  // namespace

// Each body, empty and control-character ones included, opens as a message from Alice even though
// Bob tries Carol first. Both sides derive the same shared secret, so Alice's attempt fails
// because the associated data, ordered sender then recipient, does not match.
TEST_F(WireEnvelope, MessagesOpenOnTheRecipientSideOnly) {
    struct Case {
        std::string body;
        bool ephemeral;
    };
    const std::vector<Case> cases = {
        {"Bonjour é 👋\nligne deux", false},
        {"", false},
        {"éphémère", true},
        {"", true},
        {"a\"b\\c\u0001", true},
    };
    for (const auto& c : cases) {
        const std::string env = wire::seal_message(alice.kp.private_key, alice.id,
                                                   bob.kp.public_key, bob.id, c.body, c.ephemeral);
        auto got = open_by(bob, {carol.as_contact(), alice.as_contact()}, env);
        ASSERT_TRUE(got) << c.body;
        EXPECT_EQ(*got, opened(alice.id, wire::KIND_MSG, c.body, c.ephemeral));
        // The sender cannot open what it sealed, even with the recipient as a contact.
        EXPECT_FALSE(open_by(alice, {bob.as_contact()}, env)) << c.body;
    }
}

// Pins the plaintext forms. An ephemeral message is {k,b,eph}, a non-ephemeral one is the raw
// body, and a receipt lists ids in order. The associated data is the two ids joined by |, with |v2
// added for the sealed form.
TEST_F(WireEnvelope, PlaintextForms) {
    const std::string eph =
        wire::seal_message(alice.kp.private_key, alice.id, bob.kp.public_key, bob.id, "é", true);
    EXPECT_EQ(plaintext_of(alice, bob, eph, wire::aad_sealed(alice.id, bob.id)),
              "{\"k\":\"msg\",\"b\":\"é\",\"eph\":true}");

    const std::string text =
        wire::seal_message(alice.kp.private_key, alice.id, bob.kp.public_key, bob.id, "é", false);
    EXPECT_EQ(plaintext_of(alice, bob, text, wire::aad_text(alice.id, bob.id)), "é");

    const std::vector<std::string> ids = {"3f2a9c1e-7b4", "0a1b2c3d-4e5", "x"};
    const std::string seen =
        wire::seal_seen(alice.kp.private_key, alice.id, bob.kp.public_key, bob.id, ids);
    EXPECT_EQ(plaintext_of(alice, bob, seen, wire::aad_sealed(alice.id, bob.id)),
              "{\"k\":\"seen\",\"ids\":[\"3f2a9c1e-7b4\",\"0a1b2c3d-4e5\",\"x\"]}");
    EXPECT_EQ(open_by(bob, {alice.as_contact()}, seen),
              opened(alice.id, wire::KIND_SEEN, "", false, ids));

    EXPECT_EQ(to_string(wire::aad_text("TAV-1", "TAV-2")), "TAV-1|TAV-2");
    EXPECT_EQ(to_string(wire::aad_sealed("TAV-1", "TAV-2")), "TAV-1|TAV-2|v2");
}

// Bad UTF-8 in the text form is not refused. Each ill-formed subpart becomes one U+FFFD, so a, FF,
// E2 82, b opens as a, two replacement characters, b.
TEST_F(WireEnvelope, TextFormReplacesIllFormedUtf8) {
    // \xFF is one ill-formed subpart, the truncated \xE2\x82 another.
    const std::string env = craft(alice, bob,
                                  "a\xFF\xE2\x82"
                                  "b",
                                  false);
    auto got = open_by(bob, {alice.as_contact()}, env);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "a\uFFFD\uFFFDb");
}

// Sealed content that authenticates is never refused. Anything that is not an object whose k is
// exactly msg or seen opens as unknown from the sender. Inside a known kind, missing or mistyped
// members fall back to defaults. Invalid UTF-8 makes the whole content unknown, unlike the text
// form.
TEST_F(WireEnvelope, SealedContentIsReadLeniently) {
    // The cut counts raw entries. Of 210 ids with blanks at 3 and 150 (an empty one and one of
    // only white space, U+00A0 included), the first 200 are taken and the two blanks dropped,
    // giving 198 ids, not 200.
    std::vector<std::string> cut_ids = numbered(250);
    std::vector<std::string> blank_ids = numbered(210);
    blank_ids[3] = "";
    blank_ids[150] = " \t\u00A0";
    std::vector<std::string> expected_blank = numbered(200);
    expected_blank.erase(expected_blank.begin() + 150);
    expected_blank.erase(expected_blank.begin() + 3);

    struct Case {
        std::string label, plaintext;
        wire::Opened expected;
    };
    const std::string a = alice.id;
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // Worked readings from the table: eph 1 gives true, b 12 gives the body "12", and a deeply
    // nested b gives an empty body. In ids, numbers become text while null, objects and blank
    // strings are dropped.
    const std::vector<Case> cases = {
        {"not JSON", "hello", opened(a, wire::KIND_UNKNOWN)},
        {"JSON array", "[\"msg\"]", opened(a, wire::KIND_UNKNOWN)},
        {"JSON string", "\"msg\"", opened(a, wire::KIND_UNKNOWN)},
        {"object without k", "{\"b\":\"x\"}", opened(a, wire::KIND_UNKNOWN)},
        {"other k", "{\"k\":\"typing\"}", opened(a, wire::KIND_UNKNOWN)},
        {"k not a string", "{\"k\":1}", opened(a, wire::KIND_UNKNOWN)},
        {"k in other case", "{\"k\":\"MSG\",\"b\":\"x\"}", opened(a, wire::KIND_UNKNOWN)},
        {"invalid UTF-8", "{\"k\":\"msg\",\"b\":\"\xC3\x28\"}", opened(a, wire::KIND_UNKNOWN)},
        {"msg without b or eph", "{\"k\":\"msg\"}", opened(a, wire::KIND_MSG)},
        {"msg eph false", "{\"k\":\"msg\",\"b\":\"x\",\"eph\":false}",
         opened(a, wire::KIND_MSG, "x", false)},
        {"msg eph truthy", "{\"eph\":1,\"b\":\"x\",\"k\":\"msg\"}",
         opened(a, wire::KIND_MSG, "x", true)},
        {"msg eph null", "{\"k\":\"msg\",\"b\":\"x\",\"eph\":null}",
         opened(a, wire::KIND_MSG, "x", false)},
        {"msg b null", "{\"k\":\"msg\",\"b\":null}", opened(a, wire::KIND_MSG)},
        {"msg b number", "{\"k\":\"msg\",\"b\":12}", opened(a, wire::KIND_MSG, "12")},
        {"msg b deeply nested", "{\"k\":\"msg\",\"b\":" + deep + "}", opened(a, wire::KIND_MSG)},
        {"seen without ids", "{\"k\":\"seen\"}", opened(a, wire::KIND_SEEN)},
        {"seen ids null", "{\"k\":\"seen\",\"ids\":null}", opened(a, wire::KIND_SEEN)},
        {"seen ids not an array", "{\"k\":\"seen\",\"ids\":\"abc\"}", opened(a, wire::KIND_SEEN)},
        {"seen mixed entries", "{\"k\":\"seen\",\"ids\":[\"a\",\"\",\" \",null,7,{},\"b\"]}",
         opened(a, wire::KIND_SEEN, "", false, {"a", "7", "b"})},
        {"seen 250 ids", wire::compact_json(Json{{"k", "seen"}, {"ids", cut_ids}}),
         opened(a, wire::KIND_SEEN, "", false, numbered(200))},
        {"seen blanks before the cut", wire::compact_json(Json{{"k", "seen"}, {"ids", blank_ids}}),
         opened(a, wire::KIND_SEEN, "", false, expected_blank)},
    };
    for (const auto& c : cases) {
        auto got = open_by(bob, {alice.as_contact()}, craft(alice, bob, c.plaintext, true));
        ASSERT_TRUE(got) << c.label;
        EXPECT_EQ(*got, c.expected) << c.label;
    }
}

TEST_F(WireEnvelope, UnreadableSealedContentEndsTheSearch) {
    // Carol holds Alice's key under her own id after her: an "unknown" from Alice must not fall
    // through to later contacts.
    const std::string env = craft(alice, bob, "[1,2]", true);
    // Alice comes first, so her key authenticates the envelope and the unknown result is reported
    // as hers.
    auto got = open_by(bob, {alice.as_contact(), carol.as_contact()}, env);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, opened(alice.id, wire::KIND_UNKNOWN));
}

// The alias holds Alice's key under another id. The claimed sender id is part of the associated
// data, so each envelope opens only under the id it was sealed with, whichever contact comes
// first, in both forms.
TEST_F(WireEnvelope, SharedKeyOpensOnlyUnderTheSendersId) {
    Contact alias = alice.as_contact();
    alias.short_id = "TAV-00000000";
    for (const auto& contacts : {std::vector<Contact>{alias, alice.as_contact()},
                                 std::vector<Contact>{alice.as_contact(), alias}}) {
        for (bool sealed : {false, true}) {
            const std::string msg = sealed ? "{\"k\":\"msg\",\"b\":\"hi\"}" : "hi";
            auto real = open_by(bob, contacts, craft(alice, bob, msg, sealed));
            ASSERT_TRUE(real);
            EXPECT_EQ(*real, opened(alice.id, wire::KIND_MSG, "hi"));
            auto aliased = open_by(bob, contacts, craft(alice, bob, msg, sealed, alias.short_id));
            ASSERT_TRUE(aliased);
            EXPECT_EQ(*aliased, opened(alias.short_id, wire::KIND_MSG, "hi"));
        }
    }
}

TEST_F(WireEnvelope, RefusedEnvelopesGiveNothing) {
    const std::string good = craft(alice, bob, "hi", false);
    // Refused: undecodable text, empty text, texts of 12 and 20 bytes that are too short to open,
    // a changed character that fails authentication, a stranger's key, the wrong recipient, and an
    // empty contact list.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not base64url", "@@not base64@@"},
        {"empty", ""},
        {"twelve bytes", cryptobox::b64(Bytes(12, 1))},
        {"shorter than a tag", cryptobox::b64(Bytes(20, 1))},
        {"one byte altered", good.substr(0, 20) + (good[20] == 'A' ? "B" : "A") + good.substr(21)},
        {"from a stranger", craft(carol, bob, "hi", false)},
        {"for someone else", craft(alice, carol, "hi", false)},
    };
    for (const auto& [label, env] : cases)
        EXPECT_FALSE(open_by(bob, {alice.as_contact()}, env)) << label;
    EXPECT_FALSE(open_by(bob, {}, good));
}

// Contacts whose key is not base64url, is 31 bytes or is all zero are passed over, not treated as
// fatal, so Alice, last in the list, is still found.
TEST_F(WireEnvelope, UnusableContactKeysAreSkipped) {
    Contact not_b64 = carol.as_contact();
    not_b64.public_key_b64 = "***";
    Contact short_key = carol.as_contact();
    short_key.public_key_b64 = cryptobox::b64(Bytes(31, 9));
    Contact low_order = carol.as_contact();
    low_order.public_key_b64 = cryptobox::b64(Bytes(32, 0));
    const std::vector<Contact> contacts = {not_b64, short_key, low_order, alice.as_contact()};

    auto got = open_by(bob, contacts, craft(alice, bob, "hi", false));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->peer_id, alice.id);

    // One entry per contact, in the same order, with no key for each unusable contact; the usable
    // one equals Bob's shared secret with Alice.
    const auto keys = wire::conversation_keys(bob.kp.private_key, contacts);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_FALSE(keys[0].key || keys[1].key || keys[2].key);
    ASSERT_TRUE(keys[3].key);
    EXPECT_EQ(*keys[3].key, cryptobox::shared_secret(bob.kp.private_key, alice.kp.public_key));

    // Sealing for an unusable key fails loudly instead.
    EXPECT_THROW((void)wire::seal_message(alice.kp.private_key, alice.id, Bytes(31, 9), "TAV-X",
                                          "hi", false),
                 CryptoError);
    EXPECT_THROW((void)wire::seal_seen(alice.kp.private_key, alice.id, Bytes(32, 0), "TAV-X", {}),
                 CryptoError);
}

// Both opening paths must return identical results for every envelope, including aliases, unknown
// content, ill-formed text, garbage and envelopes from unknown senders.
TEST_F(WireEnvelope, PrecomputedKeysAgreeWithPlainOpening) {
    Contact alias = alice.as_contact();
    alias.short_id = "TAV-00000000";
    Contact broken = carol.as_contact();
    broken.public_key_b64 = cryptobox::b64(Bytes(32, 0));
    const User stranger;
    const std::vector<Contact> contacts = {broken, carol.as_contact(), alias, alice.as_contact()};

    const std::vector<std::string> envelopes = {
        wire::seal_message(alice.kp.private_key, alice.id, bob.kp.public_key, bob.id, "a", false),
        wire::seal_message(alice.kp.private_key, alice.id, bob.kp.public_key, bob.id, "b", true),
        wire::seal_seen(carol.kp.private_key, carol.id, bob.kp.public_key, bob.id,
                        std::vector<std::string>{"1", "2"}),
        craft(alice, bob, "x", false, "TAV-00000000"),
        craft(alice, bob, "{\"k\":\"msg\",\"b\":\"alias\"}", true, "TAV-00000000"),
        craft(carol, bob, "not json", true),
        craft(alice, bob, "\xFF", false),
        craft(stranger, bob, "hi", false),
        wire::seal_message(bob.kp.private_key, bob.id, alice.kp.public_key, alice.id, "own", false),
        "%%%",
        "",
        cryptobox::b64(Bytes(12, 0)),
    };
    const auto keys = wire::conversation_keys(bob.kp.private_key, contacts);
    std::size_t opened_count = 0;
    // Twelve envelopes are tried. The stranger's, Bob's own to Alice, "%%%", the empty text and
    // the twelve zero bytes stay shut, so seven open.
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        auto plain = open_by(bob, contacts, envelopes[i]);
        auto fast = wire::open_envelope_with_keys(bob.id, keys, envelopes[i]);
        EXPECT_EQ(plain, fast) << "envelope " << i;
        opened_count += plain.has_value();
    }
    EXPECT_EQ(opened_count, 7u);  // the stranger's, the own one and the three malformed stay shut
}

// Each new_id is 12 characters: eight lower-case hex digits, a dash at index 8, then three hex
// digits. It passes relayproto's envelope id check, and 200 calls give 200 distinct ids.
TEST(WireIds, NewIdShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = wire::new_id();
        ASSERT_EQ(id.size(), 12u);
        for (std::size_t j = 0; j < id.size(); ++j) {
            if (j == 8)
                EXPECT_EQ(id[j], '-') << id;
            else
                EXPECT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
        }
        EXPECT_TRUE(relayproto::is_valid_envelope_id(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}
