#pragma once
// What travels between users: compact JSON, contact cards and the public line, envelope
// sealing and opening, and the random ids of messages and envelopes.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrune_desktop/core/bytes.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/records.h"

namespace tavrune::wire {

inline constexpr std::string_view KIND_MSG = "msg";
inline constexpr std::string_view KIND_SEEN = "seen";
inline constexpr std::string_view KIND_UNKNOWN = "unknown";
// Most ids a sender puts in one receipt; a receiver reads at most four times as many.
inline constexpr std::size_t MAX_SEEN_IDS = 50;
inline constexpr std::size_t MAX_SEEN_IDS_READ = MAX_SEEN_IDS * 4;

// ---- Compact JSON and contact cards ----

// JSON without white space, non-ASCII kept, members in the order they were added.
[[nodiscard]] std::string compact_json(const json_text::Json& value);
// A member of outside JSON read as text: a string as it is, a number or boolean as written in
// JSON; nothing for null, arrays and objects.
[[nodiscard]] std::optional<std::string> text_of(const json_text::Json& value);

// A received card whose fingerprint and short id matched its key.
struct PeerPublic {
    std::string short_id;
    std::string display_name;
    Bytes public_key;  // 32 bytes
    std::string fingerprint;
    std::vector<std::string> relays;  // normalised, distinct, card order, at most 4

    friend bool operator==(const PeerPublic&, const PeerPublic&) = default;
};

// The own card (JSON version 3); "vr" holds the first 4 relays and is absent when there is none.
[[nodiscard]] std::string pairing_payload(std::string_view short_id, std::string_view name,
                                          ByteView public_key, std::span<const std::string> relays);
// "tavrune:1:{id}:{pk}:{fp}".
[[nodiscard]] std::string public_line(std::string_view short_id, ByteView public_key);
// A pasted or scanned card or public line. Never throws; every refusal gives nothing.
[[nodiscard]] std::optional<PeerPublic> parse_peer(std::optional<std::string_view> text);

// ---- Envelopes ----

// Associated data of the text form, "{from}|{to}".
[[nodiscard]] Bytes aad_text(std::string_view from_id, std::string_view to_id);
// Associated data of the sealed JSON form, "{from}|{to}|v2".
[[nodiscard]] Bytes aad_sealed(std::string_view from_id, std::string_view to_id);

// The first 12 characters of a random version-4 UUID: 8 hex digits, "-", 3 hex digits.
[[nodiscard]] std::string new_id();

// Envelope text of a message for one contact. Throws CryptoError for an unusable contact key.
[[nodiscard]] std::string seal_message(ByteView my_priv, std::string_view my_id, ByteView peer_pub,
                                       std::string_view peer_id, std::string_view body,
                                       bool ephemeral);
// Envelope text of a read receipt listing ids (the caller passes at most MAX_SEEN_IDS).
// Throws CryptoError for an unusable contact key.
[[nodiscard]] std::string seal_seen(ByteView my_priv, std::string_view my_id, ByteView peer_pub,
                                    std::string_view peer_id, std::span<const std::string> ids);

// What an opened envelope carried.
struct Opened {
    std::string peer_id;  // the contact whose key opened it
    std::string kind;     // "msg", "seen" or "unknown"
    std::string body;     // kind "msg"
    bool ephemeral = false;
    std::vector<std::string> ids;  // kind "seen"

    friend bool operator==(const Opened&, const Opened&) = default;
};

// Tries each contact's key in the order given. Nothing when the envelope is not base64url or
// no contact opens it; a contact whose key cannot be used is skipped. Never throws.
[[nodiscard]] std::optional<Opened> open_envelope(ByteView my_priv, std::string_view my_id,
                                                  std::span<const Contact> contacts,
                                                  std::string_view blob_b64);

// A contact's conversation key, derived once for many envelopes. An absent key marks a contact
// whose stored key cannot be used; opening skips it.
struct ContactKey {
    std::string short_id;
    std::optional<SecureBytes> key;
};

// The conversation key of each contact, in the order given. Never throws.
[[nodiscard]] std::vector<ContactKey> conversation_keys(ByteView my_priv,
                                                        std::span<const Contact> contacts);
// open_envelope over precomputed keys: the same results and refusals for the same contacts in
// the same order, without a key agreement per contact and envelope. Never throws.
[[nodiscard]] std::optional<Opened> open_envelope_with_keys(std::string_view my_id,
                                                            std::span<const ContactKey> keys,
                                                            std::string_view blob_b64);

}  // namespace tavrune::wire
