#pragma once
// Pure rules of the relay node protocol: constants, mailbox ids, proofs, retraction tokens,
// the envelope-id rule and relay address normalisation. No network here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrune_desktop/core/bytes.h"

namespace tavrune::relayproto {

// The node offered to new users; its host is a build setting.
extern const std::string SUGGESTED_QVL_URL;
extern const std::string SUGGESTED_QVL_LABEL;
inline constexpr int64_t DEFAULT_TTL_S = 259200;  // 72 hours
inline constexpr int POLL_INTERVAL_S = 30;
inline constexpr int POLL_BACKOFF_S = 300;
inline constexpr std::size_t MAX_RELAYS_PER_CONTACT = 4;
inline constexpr std::size_t MAX_RETRACT_ITEMS = 64;

// SHA-256 of the public key, 64 lower-case hex digits.
[[nodiscard]] std::string mailbox_id(ByteView public_key);
// HMAC-SHA-256(SHA-256(shared || "tavrune-vr-v1"), "tavrune-vr-auth-v1|" || chal || mbox).
[[nodiscard]] Bytes auth_proof(ByteView shared, ByteView chal, std::string_view mbox);
// auth_proof over x25519_raw(my_private, relay_ephemeral_public). Throws CryptoError.
[[nodiscard]] Bytes proof_for(ByteView my_private, ByteView relay_ephemeral_public, ByteView chal,
                              std::string_view mbox);
// dk = HMAC(SHA-256(priv || "tavrune-vr-retract-v1"), "{mbox}|{env_id}"). Throws on non-ASCII id.
[[nodiscard]] SecureBytes retract_key(ByteView my_private, std::string_view mbox,
                                      std::string_view env_id);
// SHA-256(dk) as 64 lower-case hex digits.
[[nodiscard]] std::string retract_hash(ByteView dk);
// 1 to 64 characters of [A-Za-z0-9_-].
[[nodiscard]] bool is_valid_envelope_id(std::optional<std::string_view> env_id);
// A relay address as typed or read from a card, normalised to https://host[:port]/path; nothing
// when it is not an acceptable https address.
[[nodiscard]] std::optional<std::string> normalize_url(std::optional<std::string_view> raw);
// The information request addresses: url?op=info then url (url alone if it holds "?").
[[nodiscard]] std::vector<std::string> info_urls(const std::string& url);

}  // namespace tavrune::relayproto
