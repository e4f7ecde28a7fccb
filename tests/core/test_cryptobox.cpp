/*
 * Checks the cryptobox functions against a shared JSON vector file and against fixed expectations.
 * It covers X25519 keys and exchange, fingerprints and short ids, SHA-256 and HMAC, the
 * authenticated blob, passphrase wrapping of a private key, the base64url and hex codecs, and
 * SecureBytes. vectors() parses the vector file once and keeps it for every test. failure_of
 * reduces a thrown Error to its kind and message, so tables of bad inputs can be checked in one
 * loop. The sizes asserted here pin the formats: a blob is 28 bytes longer than its plaintext, and
 * a wrapped 32-byte key is 76 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"

using namespace tavrune;
using namespace tavrune::cryptobox;

namespace {

// Function-local static: the file is read and parsed on first use only.
const json_text::Json& vectors() {
    static const json_text::Json v =
        *json_text::parse_object(read_file(test::vectors_path("vectors.json")));
    return v;
}

std::string str(const json_text::Json& j) {
    return j.get<std::string>();
}

Bytes key32(uint8_t fill) {
    return Bytes(32, fill);
}

// Runs f and returns the failure it raised: its kind and message.
template <typename F>
std::pair<std::string, std::string> failure_of(F&& f) {
    // Only Error and its subclasses are caught. Any other exception escapes and fails the test on
    // its own.
    try {
        f();
    } catch (const Error& e) {
        return {e.kind(), e.what()};
    }
    // A call that does not throw yields kind "none", so the expectation reports a mismatch instead
    // of passing.
    return {"none", ""};
}

}  // namespace

// Keys, identifiers and exchanges agree with the independent implementation.
TEST(CryptoboxVectors, KeysFingerprintsAndShortIds) {
    for (const char* who : {"alice", "bob", "node_ephemeral"}) {
        SCOPED_TRACE(who);
        // Each vector entry gives a private key in hex along with the public key, fingerprint and
        // short id expected from it.
        const auto& k = vectors()["keys"][who];
        const Bytes priv = unhex(str(k["private_hex"]));
        const Bytes pub = public_from_private(priv);
        EXPECT_EQ(b64(pub), str(k["public_b64"]));
        EXPECT_EQ(fingerprint(pub), str(k["fingerprint"]));
        EXPECT_EQ(short_id(pub), str(k["short_id"]));
        // The short id's digits are the fingerprint's first two groups.
        EXPECT_EQ(short_id(pub),
                  "TAV-" + fingerprint(pub).substr(0, 4) + fingerprint(pub).substr(5, 4));
    }
}

TEST(CryptoboxVectors, ExchangeIsSymmetricAndMatches) {
    const auto& keys = vectors()["keys"];
    const Bytes a_priv = unhex(str(keys["alice"]["private_hex"]));
    const Bytes b_priv = unhex(str(keys["bob"]["private_hex"]));
    const Bytes a_pub = b64d(str(keys["alice"]["public_b64"]));
    const Bytes b_pub = b64d(str(keys["bob"]["public_b64"]));

    // Both directions must give the same raw X25519 output, and it must equal the vector value.
    EXPECT_EQ(hex(x25519_raw(a_priv, b_pub)), str(vectors()["x25519_raw_alice_bob_hex"]));
    EXPECT_EQ(hex(x25519_raw(b_priv, a_pub)), str(vectors()["x25519_raw_alice_bob_hex"]));
    // shared_secret is checked against its own vector entry, separately from the raw X25519 value,
    // in both directions.
    EXPECT_EQ(hex(shared_secret(a_priv, b_pub)), str(vectors()["shared_secret_alice_bob_hex"]));
    EXPECT_EQ(hex(shared_secret(b_priv, a_pub)), str(vectors()["shared_secret_alice_bob_hex"]));
}

TEST(CryptoboxVectors, IdentityFileKeyUnwrapsWithItsPassphrase) {
    auto file = json_text::parse_object(read_file(test::vectors_path("identity.json")));
    ASSERT_TRUE(file);
    const Bytes wrapped = b64d(str((*file)["priv_wrapped"]));
    // 76 bytes = a 16-byte prefix + 28 bytes of blob overhead + the 32-byte key.
    ASSERT_EQ(wrapped.size(), 76u);
    const SecureBytes priv =
        unwrap_private_key(wrapped, str(vectors()["identity_file"]["passphrase"]));
    EXPECT_EQ(hex(priv), str(vectors()["keys"]["alice"]["private_hex"]));
}

TEST(Cryptobox, GeneratedKeyPairsAreFreshAndConsistent) {
    const KeyPair a = generate_keypair();
    const KeyPair b = generate_keypair();
    ASSERT_EQ(a.private_key.size(), 32u);
    ASSERT_EQ(a.public_key.size(), 32u);
    EXPECT_EQ(public_from_private(a.private_key), a.public_key);
    EXPECT_NE(a.public_key, b.public_key);
    EXPECT_EQ(shared_secret(a.private_key, b.public_key),
              shared_secret(b.private_key, a.public_key));
}

TEST(Cryptobox, KnownDigests) {
    // FIPS 180-2 "abc" and RFC 4231 test case 2.
    EXPECT_EQ(hex(sha256(as_bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Digest of empty input, passed as an empty byte range.
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Empty key and empty message are valid inputs.
    EXPECT_EQ(hex(hmac_sha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Cryptobox, BlobLayoutAndRoundTrip) {
    const Bytes key = key32(7);
    const Bytes empty_blob = encrypt(key, {});
    // An empty plaintext still produces 28 bytes, all of it overhead, and decrypts to nothing.
    EXPECT_EQ(empty_blob.size(), 28u);
    EXPECT_TRUE(decrypt(key, empty_blob).empty());

    const std::string text = "Bonjour é 👋";
    const Bytes blob = encrypt(key, as_bytes(text), as_bytes("A|B"));
    // text.size() counts UTF-8 bytes, not characters, so the overhead is measured in bytes.
    EXPECT_EQ(blob.size(), text.size() + 28);
    EXPECT_EQ(to_string(decrypt(key, blob, as_bytes("A|B"))), text);
    // A fresh nonce each time.
    EXPECT_NE(encrypt(key, as_bytes(text)), encrypt(key, as_bytes(text)));
}

TEST(Cryptobox, AssociatedDataMustMatch) {
    const Bytes key = key32(1);
    const Bytes no_aad = encrypt(key, as_bytes("x"));
    EXPECT_EQ(to_string(decrypt(key, no_aad)), "x");
    // Associated data must match exactly: none against some, some against none, and two different
    // values all fail authentication.
    EXPECT_THROW((void)decrypt(key, no_aad, as_bytes("A|B")), AuthenticationError);
    const Bytes with_aad = encrypt(key, as_bytes("x"), as_bytes("A|B"));
    EXPECT_THROW((void)decrypt(key, with_aad), AuthenticationError);
    EXPECT_THROW((void)decrypt(key, with_aad, as_bytes("A|C")), AuthenticationError);
}

TEST(Cryptobox, DecryptFailures) {
    const Bytes key = key32(2);
    const Bytes good = encrypt(key, as_bytes("secret text"));
    struct Case {
        const char* what;
        Bytes blob;
        Bytes key;
        std::string kind;
        std::string message;  // checked when not empty
    };
    Bytes flipped_tag = good;
    flipped_tag.back() ^= 1;
    Bytes flipped_text = good;
    // For the 11-byte plaintext "secret text", the ciphertext occupies bytes 12 to 22, so byte 14
    // lies inside it. The tag is last, which is why flipping back() alters the tag.
    flipped_text[14] ^= 0x80;
    Bytes flipped_nonce = good;
    // Byte 0 belongs to the nonce, which comes first in the blob.
    flipped_nonce[0] ^= 1;
    // A blob of 12 bytes or fewer is refused as too short, with a fixed message. From 13 bytes on,
    // the blob reaches authentication and fails there. A key of the wrong length fails with
    // CryptoError rather than AuthenticationError.
    const std::vector<Case> cases = {
        {"empty blob", {}, key, "CryptoError", "blob trop court"},
        {"12-byte blob", Bytes(12, 0), key, "CryptoError", "blob trop court"},
        {"13-byte blob", Bytes(13, 0), key, "AuthenticationError", ""},
        {"27-byte blob", Bytes(27, 0), key, "AuthenticationError", ""},
        {"28-byte forged blob", Bytes(28, 0), key, "AuthenticationError", ""},
        {"altered tag", flipped_tag, key, "AuthenticationError", ""},
        {"altered ciphertext", flipped_text, key, "AuthenticationError", ""},
        {"altered nonce", flipped_nonce, key, "AuthenticationError", ""},
        {"wrong key", good, key32(3), "AuthenticationError", ""},
        {"16-byte key", good, Bytes(16, 2), "CryptoError", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [kind, message] = failure_of([&] { (void)decrypt(c.key, c.blob); });
        EXPECT_EQ(kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(Cryptobox, ExchangeRefusesBadKeys) {
    const KeyPair me = generate_keypair();
    struct Case {
        const char* what;
        Bytes priv;
        Bytes pub;
    };
    // The private key is copied into plain Bytes because the Case fields are Bytes.
    const Bytes my_priv(me.private_key.begin(), me.private_key.end());
    // Each case must be refused with CryptoError by both exchange functions: the two degenerate
    // public keys, and a wrong length on either side.
    const std::vector<Case> cases = {
        {"all-zero public key (low order)", my_priv, Bytes(32, 0)},
        {"public key of order 1 (u = 1)", my_priv,
         [] {
             Bytes b(32, 0);
             b[0] = 1;
             return b;
         }()},
        {"short public key", my_priv, Bytes(31, 9)},
        {"long private key", Bytes(33, 9), me.public_key},
        {"empty private key", Bytes{}, me.public_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_of([&] { (void)x25519_raw(c.priv, c.pub); }).first, "CryptoError");
        EXPECT_EQ(failure_of([&] { (void)shared_secret(c.priv, c.pub); }).first, "CryptoError");
    }
    // public_from_private also refuses a key that is not 32 bytes long.
    EXPECT_EQ(failure_of([] { (void)public_from_private(Bytes(31, 1)); }).first, "CryptoError");
}

TEST(Cryptobox, AnyThirtyTwoBytesFormAPrivateKey) {
    // X25519 clamps the scalar itself: all-zero and all-ones private keys are usable.
    for (uint8_t fill : {uint8_t{0}, uint8_t{0xff}}) {
        const Bytes priv(32, fill);
        const KeyPair other = generate_keypair();
        const Bytes pub = public_from_private(priv);
        // Both ends must agree even with these extreme private keys.
        EXPECT_EQ(shared_secret(priv, other.public_key), shared_secret(other.private_key, pub));
    }
}

TEST(Cryptobox, WrappingLayoutAndRoundTrip) {
    const KeyPair pair = generate_keypair();
    const Bytes wrapped = wrap_private_key(pair.private_key, "phrase é");
    ASSERT_EQ(wrapped.size(), 76u);
    // Unpadded base64url of 76 bytes: 25 full groups of 3 give 100 characters, and the remaining
    // byte gives 2 more, so 102.
    EXPECT_EQ(b64(wrapped).size(), 102u);
    EXPECT_EQ(unwrap_private_key(wrapped, "phrase é"), pair.private_key);
    // Salt and nonce are fresh: the same key wraps differently each time.
    EXPECT_NE(wrap_private_key(pair.private_key, "phrase é"), wrapped);
}

TEST(Cryptobox, PassphraseIsUsedExactlyAsTyped) {
    const Bytes salt(16, 5);
    // No trimming and no Unicode normalisation: "é" precomposed differs from e + U+0301.
    EXPECT_NE(_derive_key("abcd", salt), _derive_key(" abcd", salt));
    EXPECT_NE(_derive_key("\xC3\xA9t\xC3\xA9", salt), _derive_key("e\xCC\x81te\xCC\x81", salt));
    // Same passphrase and same salt always give the same key, which lets unwrapping rebuild it.
    EXPECT_EQ(_derive_key("abcd", salt), _derive_key("abcd", salt));
}

TEST(Cryptobox, UnwrapFailures) {
    const Bytes wrapped = wrap_private_key(Bytes(32, 4), "bonne phrase");
    struct Case {
        const char* what;
        Bytes wrapped;
        std::string kind;
        std::string message;
    };
    // The thresholds follow the 16-byte prefix. 16 bytes or fewer is an invalid wrapped key. 17 to
    // 28 bytes leave a blob of 1 to 12 bytes, which decrypt calls too short. 29 bytes leave 13,
    // which reaches authentication.
    const std::vector<Case> cases = {
        {"empty", {}, "CryptoError", "clé protégée invalide"},
        {"16 bytes", Bytes(16, 1), "CryptoError", "clé protégée invalide"},
        {"17 bytes", Bytes(17, 1), "CryptoError", "blob trop court"},
        {"28 bytes", Bytes(28, 1), "CryptoError", "blob trop court"},
        {"29 bytes", Bytes(29, 1), "AuthenticationError", ""},
        {"wrong passphrase", wrapped, "AuthenticationError", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [kind, message] =
            failure_of([&] { (void)unwrap_private_key(c.wrapped, "mauvaise phrase"); });
        EXPECT_EQ(kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(Base64url, EncodesWithoutPadding) {
    EXPECT_EQ(b64({}), "");
    // Without padding, 1 byte encodes to 2 characters, 2 bytes to 3 and 3 bytes to 4.
    EXPECT_EQ(b64(as_bytes("f")), "Zg");
    EXPECT_EQ(b64(as_bytes("fo")), "Zm8");
    EXPECT_EQ(b64(as_bytes("foo")), "Zm9v");
    // These bytes produce the two characters that set the URL-safe alphabet apart: '-' and '_'.
    EXPECT_EQ(b64(Bytes{0xfb, 0xff, 0xfe}), "-__-");
    const std::string k = b64(Bytes(32, 0xfb));
    // 32 bytes: 10 groups of 3 give 40 characters, and the last 2 bytes give 3 more, so 43 with no
    // '='.
    EXPECT_EQ(k.size(), 43u);
    EXPECT_EQ(k.find('='), std::string::npos);
}

TEST(Base64url, DecodesLenientForms) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 37 + 251);
    const std::string text = b64(key);
    ASSERT_NE(text.find_first_of("-_"), std::string::npos);  // the case below must change it
    std::string standard = text;
    // Same text in the standard alphabet, with '+' and '/' in place of '-' and '_'.
    for (char& c : standard)
        c = c == '-' ? '+' : c == '_' ? '/' : c;

    // Forms that must all decode to the same key: any amount of '=' padding, surrounding spaces,
    // tabs, CR or LF, and the standard alphabet.
    for (const std::string& form : {text, text + "=", text + "===", "  " + text + "\n",
                                    "\t\r\n" + text + "=\r\n ", standard}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(b64d(form), key);
    }
    EXPECT_TRUE(b64d("").empty());
    EXPECT_TRUE(b64d(" \n").empty());
    // Six characters without padding decode to 4 bytes.
    EXPECT_EQ(to_string(b64d("Zm9vYg")), "foob");
}

TEST(Base64url, RefusesUndecodableText) {
    // Five-character inputs have a length of 1 modulo 4, which cannot end on a whole byte. The
    // non-ASCII bytes are outside both alphabets.
    for (const char* bad : {"AAAAA", "Zm9vY", "Zm9v\xC3\xA9", "\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_of([&] { (void)b64d(bad); }).first, "DecodeError");
    }
}

TEST(Hex, RoundTripAndRefusals) {
    EXPECT_EQ(hex(Bytes{0x00, 0xab, 0xff}), "00abff");
    // Upper-case digits are accepted. An odd length or a non-hex character throws DecodeError.
    EXPECT_EQ(unhex("00ABff"), (Bytes{0x00, 0xab, 0xff}));
    EXPECT_THROW((void)unhex("abc"), DecodeError);
    EXPECT_THROW((void)unhex("zz"), DecodeError);
}

TEST(SecureBytesBuffer, MoveLeavesTheSourceEmpty) {
    Bytes raw(32, 9);
    // take() moves the bytes out of raw and leaves the source vector empty.
    SecureBytes a = SecureBytes::take(raw);
    EXPECT_TRUE(raw.empty());
    SecureBytes b = std::move(a);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state on purpose
    // clone() gives an independent copy that compares equal.
    EXPECT_EQ(b.clone(), b);
}
