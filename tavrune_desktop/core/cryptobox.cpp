/*
 * Wraps OpenSSL for the program's cryptography: X25519 key pairs and agreement, SHA-256 and HMAC,
 * AES-256-GCM blobs, passphrase wrapping of the private key, plus base64url and hex codecs and the
 * fingerprint and short identifier derived from a public key. Every OpenSSL object is held by a
 * unique_ptr with a matching free functor, so it is released when an exception is thrown. Failures
 * throw CryptoError, and a failed GCM tag check or a blob too short to hold one throws
 * AuthenticationError. Wrapping composes PBKDF2 with encrypt, and unwrapping reverses it with
 * decrypt. No state is kept between calls.
 */
#include "tavrune_desktop/core/cryptobox.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "tavrune_desktop/core/errors.h"

namespace tavrune {

// Null or zero-length regions are skipped before OPENSSL_cleanse.
void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

namespace cryptobox {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Every raw key and AES key here must be exactly KEY_LEN (32) bytes; the message names which key
// failed.
void require_key_len(ByteView key, const char* what) {
    if (key.size() != KEY_LEN) throw CryptoError(std::string(what) + " : longueur de clé invalide");
}

Pkey private_pkey(ByteView private_key) {
    require_key_len(private_key, "clé privée");
    Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                        private_key.size()));
    if (!p) throw CryptoError("clé privée X25519 refusée");
    return p;
}

// Guards the OpenSSL calls that take int lengths: any size above INT32_MAX throws instead of being
// truncated.
int as_int(std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX)) throw CryptoError("donnée trop longue");
    return static_cast<int>(n);
}

constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Accepts both the URL-safe characters '-' and '_' and the standard '+' and '/', giving them the
// same values 62 and 63.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-' || c == '+') return 62;
    if (c == '_' || c == '/') return 63;
    return -1;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

KeyPair generate_keypair() {
    SecureBytes priv(KEY_LEN);
    // The private key is drawn straight into SecureBytes, so it never sits in an unwiped buffer.
    if (RAND_bytes(priv.data(), as_int(priv.size())) != 1) throw CryptoError("aléa indisponible");
    Bytes pub = public_from_private(priv);
    return {std::move(priv), std::move(pub)};
}

Bytes public_from_private(ByteView private_key) {
    Pkey p = private_pkey(private_key);
    Bytes pub(KEY_LEN);
    std::size_t len = pub.size();
    // The length returned must also equal 32, not just the call succeed.
    if (EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &len) != 1 || len != KEY_LEN)
        throw CryptoError("clé publique X25519 indisponible");
    return pub;
}

SecureBytes x25519_raw(ByteView my_private, ByteView their_public) {
    Pkey mine = private_pkey(my_private);
    require_key_len(their_public, "clé publique");
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, their_public.data(),
                                            their_public.size()));
    if (!theirs) throw CryptoError("clé publique X25519 refusée");
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    SecureBytes out(KEY_LEN);
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != KEY_LEN)
        throw CryptoError("échange X25519 refusé");
    // An all-zero shared result is refused; CRYPTO_memcmp compares in constant time.
    static constexpr std::array<uint8_t, KEY_LEN> zeros{};
    if (CRYPTO_memcmp(out.data(), zeros.data(), KEY_LEN) == 0)
        throw CryptoError("échange X25519 nul (clé de faible ordre)");
    return out;
}

SecureBytes shared_secret(ByteView my_private, ByteView their_public) {
    SecureBytes raw = x25519_raw(my_private, their_public);
    // input holds the raw secret followed by the KDF_INFO label; it is hashed and then wiped
    // before returning.
    Bytes input(raw.begin(), raw.end());
    input.insert(input.end(), KDF_INFO.begin(), KDF_INFO.end());
    Bytes key = sha256(input);
    secure_wipe(input);
    // take copies the digest into SecureBytes and wipes the plain vector.
    return SecureBytes::take(key);
}

Bytes sha256(ByteView data) {
    Bytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
        throw CryptoError("SHA-256 indisponible");
    return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes out(32);
    unsigned int len = 0;
    static constexpr uint8_t empty = 0;
    // An empty key still passes a valid one-byte address with length 0, so HMAC never receives a
    // null key pointer.
    const uint8_t* k = key.empty() ? &empty : key.data();
    if (HMAC(EVP_sha256(), k, as_int(key.size()), data.data(), data.size(), out.data(), &len) ==
        nullptr)
        throw CryptoError("HMAC-SHA-256 indisponible");
    return out;
}

Bytes encrypt(ByteView aes_key, ByteView plaintext, ByteView aad) {
    require_key_len(aes_key, "clé AES");
    // Allocated at its final size: for a 5-byte plaintext the blob is 12 + 5 + 16 = 33 bytes.
    Bytes blob(NONCE_LEN + plaintext.size() + TAG_LEN);
    // The nonce is written into the blob's first 12 bytes and then used directly as the IV.
    if (RAND_bytes(blob.data(), NONCE_LEN) != 1) throw CryptoError("aléa indisponible");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, aes_key.data(), blob.data());
    // AAD is fed with a null output buffer; empty AAD is skipped entirely.
    if (ok && !aad.empty())
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), as_int(aad.size()));
    uint8_t* out = blob.data() + NONCE_LEN;
    if (ok && !plaintext.empty())
        ok = EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(), as_int(plaintext.size()));
    // GCM's final step writes no bytes, so the tag is then written right after the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &len) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out + plaintext.size());
    if (!ok) throw CryptoError("chiffrement AES-GCM impossible");
    return blob;
}

Bytes decrypt(ByteView aes_key, ByteView blob, ByteView aad) {
    // A blob of 12 bytes or fewer is a CryptoError, while 13 to 27 bytes reach the next check and
    // give AuthenticationError; for example 20 bytes is an authentication failure.
    if (blob.size() <= NONCE_LEN) throw CryptoError("blob trop court");
    require_key_len(aes_key, "clé AES");
    if (blob.size() < NONCE_LEN + TAG_LEN) throw AuthenticationError("authentification échouée");
    const std::size_t text_len = blob.size() - NONCE_LEN - TAG_LEN;
    const uint8_t* text = blob.data() + NONCE_LEN;
    // The last 16 bytes are the tag, copied out so it can be set before the final step.
    Bytes tag(text + text_len, text + text_len + TAG_LEN);
    Bytes plain(text_len);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, aes_key.data(), blob.data());
    if (ok && !aad.empty())
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), as_int(aad.size()));
    if (ok && text_len > 0)
        ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &len, text, as_int(text_len));
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data());
    if (!ok) throw CryptoError("déchiffrement AES-GCM impossible");
    // The tag is checked only here; on failure the partly decrypted text is wiped before throwing,
    // so unauthenticated plaintext is never returned.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + text_len, &len) != 1) {
        secure_wipe(plain);
        throw AuthenticationError("authentification échouée");
    }
    return plain;
}

namespace {
// Hex of SHA-256 of the key, with a-f turned into upper case.
std::string upper_hex_digest(ByteView public_key) {
    std::string h = hex(sha256(public_key));
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return h;
}
}  // namespace

std::string fingerprint(ByteView public_key) {
    const std::string h = upper_hex_digest(public_key);
    std::string fp;
    // Uses the first 24 hex digits in six groups of four, for example "ABCD1234..." gives
    // "ABCD-1234-...".
    for (std::size_t i = 0; i < 24; i += 4) {
        if (i > 0) fp += '-';
        fp += h.substr(i, 4);
    }
    return fp;
}

std::string short_id(ByteView public_key) {
    // The first 8 of the same upper-case digits, so a short_id is always 12 characters long.
    return "TAV-" + upper_hex_digest(public_key).substr(0, 8);
}

SecureBytes _derive_key(std::string_view passphrase, ByteView salt) {
    SecureBytes key(KEY_LEN);
    // The passphrase bytes are used exactly as given, with PBKDF2_ITER rounds of HMAC-SHA-256
    // producing a 32-byte key.
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), as_int(passphrase.size()), salt.data(),
                          as_int(salt.size()), PBKDF2_ITER, EVP_sha256(), as_int(key.size()),
                          key.data()) != 1)
        throw CryptoError("dérivation PBKDF2 impossible");
    return key;
}

Bytes wrap_private_key(ByteView private_key, std::string_view passphrase) {
    // out starts as the fresh 16-byte salt and the encrypted blob is appended to it: a 32-byte key
    // wraps to 16 + 12 + 32 + 16 = 76 bytes.
    Bytes out = random_bytes(SALT_LEN);
    SecureBytes key = _derive_key(passphrase, out);
    Bytes blob = encrypt(key, private_key);
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

SecureBytes unwrap_private_key(ByteView wrapped, std::string_view passphrase) {
    // Anything of 16 bytes or fewer is refused outright; a wrong passphrase surfaces as the
    // AuthenticationError thrown by decrypt.
    if (wrapped.size() <= SALT_LEN) throw CryptoError("clé protégée invalide");
    SecureBytes key = _derive_key(passphrase, wrapped.first(SALT_LEN));
    Bytes plain = decrypt(key, wrapped.subspan(SALT_LEN));
    return SecureBytes::take(plain);
}

std::string b64(ByteView data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of 3 bytes gives 4 characters.
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += B64URL[(v >> 18) & 63];
        out += B64URL[(v >> 12) & 63];
        out += B64URL[(v >> 6) & 63];
        out += B64URL[v & 63];
    }
    // A trailing 1 byte gives 2 characters and a trailing 2 bytes give 3, with no '=' padding: 4
    // bytes encode to 4 + 2 = 6 characters.
    if (const std::size_t rest = data.size() - i; rest > 0) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
        out += B64URL[(v >> 18) & 63];
        out += B64URL[(v >> 12) & 63];
        if (rest == 2) out += B64URL[(v >> 6) & 63];
    }
    return out;
}

Bytes b64d(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    // Trailing '=' signs are dropped after the white space, so padded input decodes the same as
    // unpadded input.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A remainder of 1 character carries only 6 bits, which cannot form a byte; remainders of 2
    // and 3 can.
    if (text.size() % 4 == 1) throw DecodeError("base64url invalide : longueur");
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = b64_value(c);
        if (v < 0) throw DecodeError("base64url invalide : caractère hors alphabet");
        // acc may overflow and wrap, but only its lowest bits are read, so the bytes stay correct;
        // bits left over at the end (4 after 2 characters) are ignored.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    // n of 0 returns an empty vector without calling RAND_bytes.
    if (n > 0 && RAND_bytes(out.data(), as_int(n)) != 1) throw CryptoError("aléa indisponible");
    return out;
}

std::string hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        // High nibble first, so byte 0x1f becomes "1f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes unhex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Odd lengths are refused before any byte is read.
    if (text.size() % 2 != 0) throw DecodeError("hexadécimal invalide");
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw DecodeError("hexadécimal invalide");
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

}  // namespace cryptobox
}  // namespace tavrune
