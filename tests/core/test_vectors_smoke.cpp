/*
 * Checks the core crypto helpers and the identity writer against fixed vectors. Alice's hex
 * private key from vectors.json must give the recorded public key, fingerprint and short id, and
 * with Bob's public key the recorded shared secret. identity.json must come back unchanged after
 * parse_object and then identity_form.
 */
#include <gtest/gtest.h>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/json_text.h"

using namespace tavrune;

TEST(VectorsSmoke, IdentityFileUnlocksAndRewritesIdentically) {
    auto v = json_text::parse_object(read_file(test::vectors_path("vectors.json")));
    ASSERT_TRUE(v);
    const auto& alice = (*v)["keys"]["alice"];
    // The vector keeps the private key as hex and the public keys as base64, so each is converted
    // before comparing.
    auto priv = cryptobox::unhex(alice["private_hex"].get<std::string>());
    auto pub = cryptobox::public_from_private(priv);
    EXPECT_EQ(cryptobox::b64(pub), alice["public_b64"]);
    EXPECT_EQ(cryptobox::fingerprint(pub), alice["fingerprint"]);
    EXPECT_EQ(cryptobox::short_id(pub), alice["short_id"]);
    auto bob_pub = cryptobox::b64d(v->at("keys").at("bob").at("public_b64").get<std::string>());
    EXPECT_EQ(cryptobox::hex(cryptobox::shared_secret(priv, bob_pub)),
              (*v)["shared_secret_alice_bob_hex"]);

    // The identity file round-trips byte for byte through the reader and the writer.
    std::string file = read_file(test::vectors_path("identity.json"));
    auto parsed = json_text::parse_object(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json_text::identity_form(*parsed), file);
}
