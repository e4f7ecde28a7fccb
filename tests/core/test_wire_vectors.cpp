// Agreement with the formats written by the other client.
#include <gtest/gtest.h>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;
using json_text::Json;

namespace {

// Loads vectors.json once for the whole suite into the static v, which every helper reads;
// ASSERT_TRUE here only leaves SetUpTestSuite early.
class WireVectors : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto parsed = json_text::parse_object(read_file(test::vectors_path("vectors.json")));
        ASSERT_TRUE(parsed);
        v = std::move(*parsed);
    }

    // The public key is derived from priv first, and only then is priv handed to
    // SecureBytes::take. The short id and fingerprint are copied from the file, not recomputed, so
    // the tests also check that the derivations agree.
    static Identity identity(const std::string& who) {
        const Json& k = v["keys"][who];
        Bytes priv = cryptobox::unhex(k["private_hex"].get<std::string>());
        Identity id;
        id.public_key = cryptobox::public_from_private(priv);
        id.private_key = SecureBytes::take(priv);
        id.short_id = k["short_id"];
        id.fingerprint = k["fingerprint"];
        return id;
    }

    // The contact as the other side stores it, with the vector's key name as display name.
    static Contact contact(const std::string& who) {
        const Json& k = v["keys"][who];
        return {k["short_id"], who, k["public_b64"], k["fingerprint"], 0, {}};
    }

    static std::string text(const char* member) { return v[member]["text"]; }

    static inline Json v;
};

}  // namespace

// pairing_payload and public_line must reproduce the other client's stored texts byte for byte,
// including member order and the relay list.
TEST_F(WireVectors, CardsAndLineAreByteExact) {
    const Identity alice = identity("alice");
    const Identity bob = identity("bob");
    const auto relays = v["card_alice"]["relays"].get<std::vector<std::string>>();
    EXPECT_EQ(wire::pairing_payload(alice.short_id, v["card_alice"]["name"].get<std::string>(),
                                    alice.public_key, relays),
              text("card_alice"));
    EXPECT_EQ(wire::pairing_payload(bob.short_id, v["card_bob_no_relay"]["name"].get<std::string>(),
                                    bob.public_key, {}),
              text("card_bob_no_relay"));
    EXPECT_EQ(wire::public_line(alice.short_id, alice.public_key), v["public_line_alice"]);
}

// Parsing the stored cards gives back each field. The line has no name, so its display name is the
// short id and it has no relays.
TEST_F(WireVectors, ParsedCardsGiveTheirFields) {
    for (const auto& [card, who] :
         {std::pair{"card_alice", "alice"}, {"card_bob_no_relay", "bob"}}) {
        auto peer = wire::parse_peer(text(card));
        ASSERT_TRUE(peer) << card;
        const Json& k = v["keys"][who];
        EXPECT_EQ(peer->short_id, k["short_id"]);
        EXPECT_EQ(peer->display_name, v[card]["name"]);
        EXPECT_EQ(cryptobox::b64(peer->public_key), k["public_b64"]);
        EXPECT_EQ(peer->fingerprint, k["fingerprint"]);
        EXPECT_EQ(peer->relays, v[card]["relays"].get<std::vector<std::string>>());
    }
    auto line = wire::parse_peer(v["public_line_alice"].get<std::string>());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->short_id, v["keys"]["alice"]["short_id"]);
    EXPECT_EQ(line->display_name, line->short_id);
    EXPECT_TRUE(line->relays.empty());
}

// Each stored envelope gives its kind and, when present, body, ephemeral flag and ids; absent ones
// default to empty or false. Both opening paths must match this, while Alice, with Bob as her
// contact, opens none of the envelopes.
TEST_F(WireVectors, EnvelopesOpenOnBobsSideOnly) {
    const Identity alice = identity("alice");
    const Identity bob = identity("bob");
    const std::vector<Contact> bobs_contacts = {contact("alice")};
    const std::vector<Contact> alices_contacts = {contact("bob")};
    const auto bobs_keys = wire::conversation_keys(bob.private_key, bobs_contacts);

    for (const auto& env : v["envelopes_alice_to_bob"]) {
        const std::string blob = env["text"];
        wire::Opened expected;
        expected.peer_id = alice.short_id;
        expected.kind = env["kind"];
        expected.body = env.value("body", "");
        expected.ephemeral = env.value("ephemeral", false);
        expected.ids = env.value("ids", std::vector<std::string>{});

        EXPECT_EQ(wire::open_envelope(bob.private_key, bob.short_id, bobs_contacts, blob),
                  expected);
        EXPECT_EQ(wire::open_envelope_with_keys(bob.short_id, bobs_keys, blob), expected);
        EXPECT_FALSE(wire::open_envelope(alice.private_key, alice.short_id, alices_contacts, blob));
    }
}
