#pragma once
// The encrypted store of contacts, messages, pending receipts, ephemeral flags and tombstones
// ("data.bin"), with the bookkeeping of reading, receipts and ephemeral messages.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrune_desktop/core/bytes.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/records.h"

namespace tavrune {

inline constexpr std::size_t MAX_KEPT = 1000;
inline constexpr std::size_t MAX_TOMBSTONES = 2000;
inline constexpr std::string_view STORE_INFO = "tavrune-desktop-store-v1";

// New values for the fields of a stored message; absent fields are left as they are.
struct MessageChanges {
    std::optional<std::string> peer_id = std::nullopt;
    std::optional<std::string> direction = std::nullopt;
    std::optional<std::string> body = std::nullopt;
    std::optional<int64_t> ts = std::nullopt;
    std::optional<std::string> status = std::nullopt;
    std::optional<bool> ephemeral = std::nullopt;
    std::optional<int64_t> read_at = std::nullopt;
    std::optional<int64_t> seen_at = std::nullopt;
    std::optional<std::string> relay = std::nullopt;
};

// Peer short id → message ids, in the order the entries were created.
using PendingSeen = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Shared by the interface thread and the network worker. Every operation holds one recursive
// lock for its whole run (saving included) and returns copies. Every change is written, whole,
// before the operation returns; a failed write throws and the change stays in memory for the
// next save.
class DataStore {
  public:
    // Derives the store key from the identity and loads "data.bin" from the data directory.
    // Throws when an existing file cannot be read, decrypted or parsed; the file is not touched.
    // The clock gives the times of read marks, receipts and expiry (tests fix it).
    using Clock = int64_t (*)();
    DataStore(const std::string& base, const Identity& identity, Clock clock = &now_ms);

    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Trims to the last MAX_KEPT messages and MAX_TOMBSTONES tombstones, then writes the file.
    void save();

    // Contacts.
    // Sorted by lower-cased display name; equal names keep the order they were added in.
    [[nodiscard]] std::vector<Contact> all_contacts() const;
    [[nodiscard]] std::optional<Contact> find_contact(std::string_view short_id) const;
    // Replaces the contact with the same short id in its place, or adds it at the end. Saves.
    void upsert_contact(const Contact& contact);
    // Removes the contact, its messages, its pending receipts and its flag. Saves.
    void remove_contact(std::string_view short_id);

    // Messages.
    [[nodiscard]] std::vector<ChatMessage> for_peer(std::string_view peer_id) const;
    // The first message in store order with this id, whatever its conversation.
    [[nodiscard]] std::optional<ChatMessage> find_message(std::string_view msg_id) const;
    [[nodiscard]] bool has(std::string_view peer_id, std::string_view msg_id) const;
    [[nodiscard]] bool is_tombstoned(std::string_view peer_id, std::string_view msg_id) const;
    // Adds at the end of the store order, unchecked. Saves.
    void append(const ChatMessage& message);
    // Sets the given fields on every message with that id. Saves, also when none matched.
    void update(std::string_view msg_id, const MessageChanges& changes);
    // Outgoing messages still "queued", in store order.
    [[nodiscard]] std::vector<ChatMessage> queued_out() const;
    // Removes and returns a conversation's messages; drops its pending receipts. Saves.
    std::vector<ChatMessage> delete_for_peer(std::string_view peer_id);
    // Empties everything in memory and deletes the file, without saving.
    void wipe();

    // Read marks, receipts and ephemeral messages.
    [[nodiscard]] int unread(std::string_view peer_id) const;
    // Marks the conversation's unread incoming messages read; returns their ids. Saves if any.
    std::vector<std::string> mark_read(std::string_view peer_id);
    // The peer's receipt: its ephemeral messages go, the others get seen_at. Returns (deleted,
    // marked) and saves when either is not 0.
    std::pair<int, int> apply_seen(std::string_view peer_id, const std::vector<std::string>& ids);
    // Deletes read incoming ephemeral messages (of one conversation, or all) and tombstones
    // them. Saves when it deleted something.
    int purge_read_ephemeral(std::optional<std::string_view> peer_id);
    // Deletes outgoing ephemeral messages older than max_age_ms. Saves when it deleted some.
    int purge_expired_sent_ephemeral(int64_t max_age_ms);
    // Appends the ids not pending yet to the conversation's receipts. Saves.
    void add_pending_seen(std::string_view peer_id, const std::vector<std::string>& ids);
    // Removes exactly these ids (or the whole entry when absent) from the pending receipts. Saves.
    void clear_pending_seen(std::string_view peer_id,
                            const std::optional<std::vector<std::string>>& ids);
    [[nodiscard]] PendingSeen pending_seen_copy() const;
    [[nodiscard]] std::vector<std::string> pending_seen_for(std::string_view peer_id) const;
    [[nodiscard]] bool is_ephemeral(std::string_view peer_id) const;
    void set_ephemeral(std::string_view peer_id, bool on);

    [[nodiscard]] std::vector<std::string> tombstones_copy() const;

    const std::string path;

  private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    void load();
    [[nodiscard]] std::string plaintext() const;
    Contact* contact_slot(std::string_view short_id);
    std::vector<std::string>* pending_slot(std::string_view peer_id);
    void drop_pending(std::string_view peer_id);

    Clock clock_;
    SecureBytes _key;
    Bytes _aad;
    mutable std::recursive_mutex lock;
    std::vector<Contact> contacts;  // in first-insertion order
    std::vector<ChatMessage> messages;
    PendingSeen pending_seen;
    std::vector<std::pair<std::string, bool>> ephemeral_conv;
    std::vector<std::string> tombstones;
};

}  // namespace tavrune
