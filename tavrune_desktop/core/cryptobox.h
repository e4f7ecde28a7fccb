#pragma once
// Cryptographic primitives and the identifiers users see. Stateless; safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "tavrune_desktop/core/bytes.h"

namespace tavrune::cryptobox {

// Label appended to the X25519 result to form the conversation key.
inline constexpr std::string_view KDF_INFO = "tavrune-v1";
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr int PBKDF2_ITER = 120000;
inline constexpr std::size_t SALT_LEN = 16;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t TAG_LEN = 16;

struct KeyPair {
    SecureBytes private_key;
    Bytes public_key;
};

// A fresh X25519 key pair, both halves raw (32 bytes each).
[[nodiscard]] KeyPair generate_keypair();
// The public half of a raw private key. Throws CryptoError unless the key is 32 bytes.
[[nodiscard]] Bytes public_from_private(ByteView private_key);
// Raw X25519 result. Throws CryptoError on wrong key lengths or an all-zero result.
[[nodiscard]] SecureBytes x25519_raw(ByteView my_private, ByteView their_public);
// Conversation key: SHA-256(X25519 result || KDF_INFO).
[[nodiscard]] SecureBytes shared_secret(ByteView my_private, ByteView their_public);

[[nodiscard]] Bytes sha256(ByteView data);
[[nodiscard]] Bytes hmac_sha256(ByteView key, ByteView data);

// Blob = nonce (12) || AES-256-GCM ciphertext || tag (16). Empty aad means no associated data.
[[nodiscard]] Bytes encrypt(ByteView aes_key, ByteView plaintext, ByteView aad = {});
// Throws CryptoError("blob trop court") for 12 bytes or fewer, AuthenticationError on a bad tag.
[[nodiscard]] Bytes decrypt(ByteView aes_key, ByteView blob, ByteView aad = {});

// XXXX-XXXX-XXXX-XXXX-XXXX-XXXX from SHA-256 of the public key, upper-case.
[[nodiscard]] std::string fingerprint(ByteView public_key);
// "TAV-" and the first 8 upper-case hex digits of SHA-256 of the public key.
[[nodiscard]] std::string short_id(ByteView public_key);

// Salt (16) || blob of the private key under PBKDF2-HMAC-SHA-256(passphrase, salt, 120000).
[[nodiscard]] Bytes wrap_private_key(ByteView private_key, std::string_view passphrase);
// Throws CryptoError("clé protégée invalide") for 16 bytes or fewer; otherwise as decrypt.
[[nodiscard]] SecureBytes unwrap_private_key(ByteView wrapped, std::string_view passphrase);
// The passphrase-derived key of wrapping (the passphrase's bytes exactly as typed).
[[nodiscard]] SecureBytes _derive_key(std::string_view passphrase, ByteView salt);

// Base64url without "=" padding.
[[nodiscard]] std::string b64(ByteView data);
// Lenient base64url reading (padding, surrounding white space, "+" and "/"). Throws DecodeError.
[[nodiscard]] Bytes b64d(std::string_view text);

// Bytes from the secure random source.
[[nodiscard]] Bytes random_bytes(std::size_t n);
// Lower-case hexadecimal.
[[nodiscard]] std::string hex(ByteView data);
// Reads hexadecimal of either case. Throws DecodeError.
[[nodiscard]] Bytes unhex(std::string_view text);

}  // namespace tavrune::cryptobox
