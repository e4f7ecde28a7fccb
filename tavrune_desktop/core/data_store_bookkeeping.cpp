// Read marks, "seen" receipts, ephemeral flags and tombstones of the store.
#include <algorithm>
#include <set>

#include "tavrune_desktop/core/data_store.h"

namespace tavrune {

// Counts incoming messages of the conversation with read_at 0. This is the same test mark_read
// uses, so right after mark_read this returns 0 until a new incoming message is stored.
int DataStore::unread(std::string_view peer_id) const {
    Guard guard(lock);
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
        return m.peer_id == peer_id && !m.is_out() && m.read_at == 0;
    }));
}

std::vector<std::string> DataStore::mark_read(std::string_view peer_id) {
    const int64_t t = clock_();  // one time for the whole batch, read before waiting for the lock
    Guard guard(lock);
    std::vector<std::string> marked;
    for (ChatMessage& m : messages) {
        if (m.peer_id == peer_id && !m.is_out() && m.read_at == 0) {
            m.read_at = t;
            marked.push_back(m.id);
        }
    }
    // When nothing was unread, no write happens and an empty list comes back.
    if (!marked.empty()) save();
    return marked;
}

std::pair<int, int> DataStore::apply_seen(std::string_view peer_id,
                                          const std::vector<std::string>& ids) {
    const int64_t t = clock_();
    // The views borrow from ids, which outlives the call. An id listed twice counts once.
    const std::set<std::string_view> listed(ids.begin(), ids.end());
    Guard guard(lock);
    int deleted = 0;
    int marked = 0;
    // A single pass both deletes and marks, and only outgoing messages of this peer are
    // considered. For ids {a, b}, with a ephemeral and b unseen, it returns (1, 1). A repeated
    // receipt for b gives (0, 0), because an existing seen_at is kept.
    std::erase_if(messages, [&](ChatMessage& m) {
        if (m.peer_id != peer_id || !m.is_out() || !listed.contains(m.id)) return false;
        if (m.ephemeral) {
            ++deleted;  // served its purpose: the peer has read it
            return true;
        }
        if (m.seen_at == 0) {
            m.seen_at = t;
            ++marked;
        }
        return false;
    });
    // A receipt that changes nothing does not rewrite the file.
    if (deleted != 0 || marked != 0) save();
    return {deleted, marked};
}

int DataStore::purge_read_ephemeral(std::optional<std::string_view> peer_id) {
    Guard guard(lock);
    // An absent peer_id selects read incoming ephemeral messages from every conversation.
    auto read_ephemeral_in = [&](const ChatMessage& m) {
        return !m.is_out() && m.ephemeral && m.read_at > 0 && (!peer_id || m.peer_id == *peer_id);
    };
    const int collected =
        static_cast<int>(std::count_if(messages.begin(), messages.end(), read_ephemeral_in));
    // Returning here avoids a write when nothing is to be purged.
    if (collected == 0) return 0;

    // One tombstone per distinct (peer, id), in store order, so a re-fetch stays deleted.
    std::set<std::pair<std::string, std::string>> gone;
    // The result counts messages, not tombstones. Two stored copies of one (peer, id) return 2 but
    // add one tombstone.
    for (const ChatMessage& m : messages)
        if (read_ephemeral_in(m) && gone.emplace(m.peer_id, m.id).second)
            tombstones.push_back(m.peer_id + "|" + m.id);
    // Incoming messages are removed by their (peer, id) pair, in a pass separate from the
    // tombstoning above.
    std::erase_if(messages, [&](const ChatMessage& m) {
        return !m.is_out() && gone.contains({m.peer_id, m.id});
    });
    save();
    return collected;
}

int DataStore::purge_expired_sent_ephemeral(int64_t max_age_ms) {
    // With the clock at 10000 and max_age_ms 3000, the limit is 7000. A message with ts 6999 goes,
    // while one with ts 7000 stays.
    const int64_t limit = clock_() - max_age_ms;
    Guard guard(lock);
    const auto removed = std::erase_if(
        messages, [&](const ChatMessage& m) { return m.is_out() && m.ephemeral && m.ts < limit; });
    if (removed != 0) save();
    return static_cast<int>(removed);
}

// This is a linear search run under the caller's lock. The pointer stays valid only until
// pending_seen grows, because emplace_back may move the entries.
std::vector<std::string>* DataStore::pending_slot(std::string_view peer_id) {
    auto it = std::find_if(pending_seen.begin(), pending_seen.end(),
                           [&](const auto& e) { return e.first == peer_id; });
    return it == pending_seen.end() ? nullptr : &it->second;
}

void DataStore::drop_pending(std::string_view peer_id) {
    std::erase_if(pending_seen, [&](const auto& e) { return e.first == peer_id; });
}

void DataStore::add_pending_seen(std::string_view peer_id, const std::vector<std::string>& ids) {
    Guard guard(lock);
    std::vector<std::string>* list = pending_slot(peer_id);
    if (list == nullptr)
        list = &pending_seen.emplace_back(std::string(peer_id), std::vector<std::string>{}).second;
    for (const std::string& id : ids)
        if (std::find(list->begin(), list->end(), id) == list->end()) list->push_back(id);
    // This writes even when every id was already pending.
    save();
}

void DataStore::clear_pending_seen(std::string_view peer_id,
                                   const std::optional<std::vector<std::string>>& ids) {
    Guard guard(lock);
    if (!ids) {
        drop_pending(peer_id);
    } else if (std::vector<std::string>* list = pending_slot(peer_id)) {
        // Only the ids that were sent go: ids added meanwhile stay pending.
        const std::set<std::string_view> sent(ids->begin(), ids->end());
        std::erase_if(*list, [&](const std::string& id) { return sent.contains(id); });
        // An entry left empty is removed, so pending_seen_copy lists only peers that still owe
        // receipts.
        if (list->empty()) drop_pending(peer_id);
    }
    // This writes also when the peer had no entry.
    save();
}

PendingSeen DataStore::pending_seen_copy() const {
    Guard guard(lock);
    return pending_seen;
}

std::vector<std::string> DataStore::pending_seen_for(std::string_view peer_id) const {
    Guard guard(lock);
    for (const auto& [peer, ids] : pending_seen)
        if (peer == peer_id) return ids;
    return {};
}

bool DataStore::is_ephemeral(std::string_view peer_id) const {
    Guard guard(lock);
    for (const auto& [peer, on] : ephemeral_conv)
        if (peer == peer_id) return on;
    return false;
}

void DataStore::set_ephemeral(std::string_view peer_id, bool on) {
    Guard guard(lock);
    auto it = std::find_if(ephemeral_conv.begin(), ephemeral_conv.end(),
                           [&](const auto& e) { return e.first == peer_id; });
    // Turning a flag off keeps the entry with false. An unknown peer reads as off in is_ephemeral.
    if (it != ephemeral_conv.end())
        it->second = on;
    else
        ephemeral_conv.emplace_back(std::string(peer_id), on);
    save();
}

}  // namespace tavrune
