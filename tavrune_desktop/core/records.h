#pragma once
// The stored records: a contact and a message of a conversation.
#include <cstdint>
#include <string>
#include <vector>

#include "tavrune_desktop/core/bytes.h"

namespace tavrune {

inline constexpr const char* STATUS_QUEUED = "queued";
inline constexpr const char* STATUS_SENT = "sent:volontaire";
inline constexpr const char* STATUS_RECEIVED = "received:volontaire";

struct Contact {
    std::string short_id;
    std::string display_name;
    std::string public_key_b64;
    std::string fingerprint;
    int64_t added_at = 0;
    std::vector<std::string> relays;  // normalised urls, at most 4, in the card's order

    // The 32 raw key bytes decoded from public_key_b64. Throws DecodeError.
    [[nodiscard]] Bytes public_key() const;
    // The contact's mailbox id (lower-case hex SHA-256 of the key). Throws DecodeError.
    [[nodiscard]] std::string mailbox() const;

    friend bool operator==(const Contact&, const Contact&) = default;
};

struct ChatMessage {
    std::string id;
    std::string peer_id;
    std::string direction;  // "out" or "in"
    std::string body;
    int64_t ts = 0;
    std::string status;
    bool ephemeral = false;
    int64_t read_at = 0;  // incoming: 0 while unread
    int64_t seen_at = 0;  // outgoing: 0 until the peer's receipt arrives
    std::string relay;    // outgoing: the node that accepted the deposit

    [[nodiscard]] bool is_out() const { return direction == "out"; }

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace tavrune
