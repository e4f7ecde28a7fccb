/*
 * Checks the relay protocol helpers against the shared test vectors and fixed tables. It covers
 * mailbox ids derived from public keys, authentication proofs, retraction keys and their hashes,
 * envelope id validation, relay URL normalization, and the info URLs tried for a relay. Each test
 * reloads the vectors file through vectors(), and each key comes from its hex private key, so
 * expected values come from that file rather than from this code. Negative cases flip a single bit
 * or character to show that each input feeds the result.
 */
#include <gtest/gtest.h>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/relayproto.h"

using namespace tavrune;
namespace rp = tavrune::relayproto;

namespace {

// Parses the vectors file on each call. A failed parse is recorded as a test failure but still
// returns an empty object, so callers always get a Json value instead of an empty optional.
json_text::Json vectors() {
    auto v = json_text::parse_object(read_file(test::vectors_path("vectors.json")));
    EXPECT_TRUE(v);
    return v.value_or(json_text::Json::object());
}

// Reads keys.<who>.private_hex and turns the hex text into raw private key bytes; the tests derive
// public keys and mailboxes from these.
Bytes key_hex(const json_text::Json& v, const char* who) {
    return cryptobox::unhex(v["keys"][who]["private_hex"].get<std::string>());
}

}  // namespace

TEST(RelayProto, MailboxIdMatchesVectorsAndShortId) {
    const auto v = vectors();
    for (const char* who : {"alice", "bob", "node_ephemeral"}) {
        Bytes pub = cryptobox::public_from_private(key_hex(v, who));
        const std::string mbox = rp::mailbox_id(pub);
        EXPECT_EQ(mbox, v["keys"][who]["mailbox"]) << who;
        // The short id is "TAV-" plus the first eight characters of the mailbox id in upper case;
        // a mailbox starting "ab12cd34" gives "TAV-AB12CD34".
        std::string upper = mbox.substr(0, 8);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(c));
        EXPECT_EQ("TAV-" + upper, cryptobox::short_id(pub));
    }
}

TEST(RelayProto, ProofMatchesVectorAndDependsOnEveryInput) {
    const auto v = vectors();
    const auto& a = v["auth_proof"];
    const Bytes priv = key_hex(v, "alice");
    const Bytes node = cryptobox::b64d(a["node_ephemeral_public_b64"].get<std::string>());
    const Bytes chal = cryptobox::b64d(a["chal_b64"].get<std::string>());
    const std::string mbox = a["mbox"];
    const Bytes proof = rp::proof_for(priv, node, chal, mbox);
    EXPECT_EQ(cryptobox::b64(proof), a["mac_b64"]);

    // Each altered copy differs from the original in one place: one bit of the challenge's first
    // byte, one bit of the node key's sixth byte, or the 64th mailbox character, swapped between
    // '0' and '1'.
    Bytes chal2 = chal;
    chal2[0] ^= 1;
    Bytes node2 = node;
    node2[5] ^= 1;
    std::string mbox2 = mbox;
    mbox2[63] = mbox2[63] == '0' ? '1' : '0';
    EXPECT_NE(rp::proof_for(priv, node, chal2, mbox), proof);
    EXPECT_NE(rp::proof_for(priv, node2, chal, mbox), proof);
    EXPECT_NE(rp::proof_for(priv, node, chal, mbox2), proof);
    // Both an all-zero node key and a 31-byte one must be refused with CryptoError rather than
    // producing a proof.
    EXPECT_THROW((void)rp::proof_for(priv, Bytes(32, 0), chal, mbox), CryptoError);
    EXPECT_THROW((void)rp::proof_for(priv, Bytes(31, 1), chal, mbox), CryptoError);
}

TEST(RelayProto, RetractionKeyMatchesVectorAndIsStable) {
    const auto v = vectors();
    const auto& r = v["retract"];
    const Bytes priv = key_hex(v, "alice");
    const std::string mbox = r["mbox"];
    const std::string id = r["env_id"];
    // The retraction key is fixed by the private key, mailbox and envelope id. Repeating the call
    // must give the same bytes, and changing the id or the mailbox must change it. retract_hash of
    // the key must equal the vector's "dh" text.
    const SecureBytes dk = rp::retract_key(priv, mbox, id);
    EXPECT_EQ(cryptobox::b64(dk), r["dk_b64"]);
    EXPECT_EQ(rp::retract_hash(dk), r["dh"]);
    EXPECT_EQ(rp::retract_key(priv, mbox, id), dk);
    EXPECT_NE(rp::retract_key(priv, mbox, "3f2a9c1e-7b5"), dk);
    EXPECT_NE(rp::retract_key(priv, v["keys"]["alice"]["mailbox"].get<std::string>(), id), dk);
    // An envelope id holding a non-ASCII character makes retract_key throw DecodeError instead of
    // returning a key.
    EXPECT_THROW((void)rp::retract_key(priv, mbox, "é"), DecodeError);
}

// The rule shown: 64 characters pass and 65 fail, letters, digits, '_' and '-' pass, and empty
// text, a space, a dot, a slash, non-ASCII and a missing id are all refused.
TEST(RelayProto, EnvelopeIdRule) {
    EXPECT_TRUE(rp::is_valid_envelope_id(std::string(64, 'a')));
    EXPECT_TRUE(rp::is_valid_envelope_id("Az09_-"));
    EXPECT_FALSE(rp::is_valid_envelope_id(std::string(65, 'a')));
    for (const char* bad : {"", "a b", "a.b", "é", "a/b"})
        EXPECT_FALSE(rp::is_valid_envelope_id(bad)) << bad;
    EXPECT_FALSE(rp::is_valid_envelope_id(std::nullopt));
}

// Each row pairs typed text with the URL normalize_url must return, or nullopt where it must be
// refused. Refused rows cover non-https schemes, a user name or password, any query or fragment
// (even an empty "?"), non-numeric, signed or above-65535 ports, unbalanced brackets, bracket
// contents that are not IPv6, scheme-relative text, and blank input.
TEST(RelayProto, NormalizeUrlTable) {
    struct Case {
        std::string typed;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  Relay.EXAMPLE.org \n", "https://relay.example.org/"},
        {"Relay.Example.org/relay", "https://relay.example.org/relay/"},
        {"HTTPS://Relay.Example.org/Relay", "https://relay.example.org/Relay/"},
        {"r.example/relay/index.php", "https://r.example/relay/index.php"},
        {"r.example/relay/index.PHP", "https://r.example/relay/index.PHP/"},
        {"r.example:443/x", "https://r.example/x/"},
        {"r.example:0443", "https://r.example/"},
        {"r.example:80", "https://r.example:80/"},
        {"r.example:0080", "https://r.example:80/"},
        {"r.example:", "https://r.example/"},
        {"@r.example/x", "https://r.example/x/"},
        {":@r.example/x", "https://r.example/x/"},
        {"r.example//", "https://r.example//"},
        {"[::1]:443/r", "https://[::1]/r/"},
        {"[FE80::1]", "https://[fe80::1]/"},
        {"ÉCOLE.example", "https://école.example/"},
        {"r.exa\tmple/x", "https://r.example/x/"},
        {"r.example/a%2Fb/../c", "https://r.example/a%2Fb/../c/"},
        {"http://r.example/", std::nullopt},
        {"ftp://r.example/", std::nullopt},
        {"u@r.example/", std::nullopt},
        {"u:p@r.example/", std::nullopt},
        {":p@r.example/", std::nullopt},
        {"r.example/?", std::nullopt},
        {"r.example/x?y=1", std::nullopt},
        {"r.example/x#top", std::nullopt},
        {"https://r.example/tavrune-relay/?op=info", std::nullopt},
        {"r.example:abc", std::nullopt},
        {"r.example:65536", std::nullopt},
        {"r.example:+80", std::nullopt},
        {"r.example:65535", "https://r.example:65535/"},
        {"[::1", std::nullopt},
        {"r.example]", std::nullopt},
        {"[not-ipv6]/x", std::nullopt},
        {"[127.0.0.1]/x", std::nullopt},
        {"//r.example/x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rp::normalize_url(c.typed), c.expected) << c.typed;
    // A missing input is refused just like blank text.
    EXPECT_EQ(rp::normalize_url(std::nullopt), std::nullopt);
}

TEST(RelayProto, NormalizeUrlLengthLimitCountsCharacters) {
    // "https://" is added after the length check, so the typed text alone counts.
    const std::string host = "r.example/";
    const std::string at_limit = host + std::string(300 - host.size() - 1, 'a') + "/";
    ASSERT_EQ(at_limit.size(), 300u);
    EXPECT_EQ(rp::normalize_url(at_limit), "https://" + at_limit);
    // At 301 characters the input is refused.
    EXPECT_EQ(rp::normalize_url(at_limit + "b"), std::nullopt);
    // 300 characters of which some take two bytes are still 300 characters.
    const std::string accented =
        host + std::string(270, 'a') + "éééééééééé" + std::string(9, 'a') + "/";
    // 10 + 270 + 10 + 9 + 1 = 300 characters, but each é takes two bytes, giving 310 bytes in all.
    EXPECT_TRUE(rp::normalize_url(accented).has_value());
}

TEST(RelayProto, InfoUrls) {
    // A slash-ended URL yields two candidates, the "?op=info" form first and the bare URL second.
    // A URL already holding a '?' is returned alone.
    EXPECT_EQ(rp::info_urls("https://r.example/x/"),
              (std::vector<std::string>{"https://r.example/x/?op=info", "https://r.example/x/"}));
    EXPECT_EQ(rp::info_urls("https://r.example/x/?a"),
              (std::vector<std::string>{"https://r.example/x/?a"}));
    EXPECT_TRUE(rp::SUGGESTED_QVL_URL.starts_with("https://"));
    EXPECT_TRUE(rp::SUGGESTED_QVL_URL.ends_with("/tavrune-relay/"));
    // The suggested relay URL must already be normalized, so normalizing it leaves it unchanged.
    EXPECT_EQ(rp::normalize_url(rp::SUGGESTED_QVL_URL), rp::SUGGESTED_QVL_URL);
}
