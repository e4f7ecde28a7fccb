/*
 * Keeps challenges and sessions in maps keyed by a random base64 token, each map paired with a
 * deque that records insertion order for eviction. issue_challenge stores a challenge until
 * take_challenge removes it. open_session creates a session that session() finds by id and mailbox
 * and keeps alive. When a map is at its cap, the oldest token is evicted. purge_expired clears
 * expired entries from both the maps and the deques.
 */
#include "tavrune_desktop/relaynode/auth_sessions.h"

#include "tavrune_desktop/core/cryptobox.h"

namespace tavrune::relaynode {
namespace {

// Forgets the oldest entries until there is room for one more.
template <typename Map>
void make_room(Map& map, std::deque<std::string>& order, std::size_t cap) {
    // take_challenge erases from the map but not from the deque, so the deque can hold keys
    // already gone. Erasing such a key changes nothing and the loop pops on; the empty-deque test
    // ends it.
    while (map.size() >= cap && !order.empty()) {
        map.erase(order.front());
        order.pop_front();
    }
}

template <typename Map>
void drop_expired(Map& map, std::deque<std::string>& order, int64_t now_ms) {
    std::erase_if(map, [&](const auto& entry) { return entry.second.expires_ms <= now_ms; });
    // This also removes the stale keys that take_challenge left in the deque.
    std::erase_if(order, [&](const std::string& key) { return !map.contains(key); });
}

}  // namespace

IssuedChallenge AuthSessions::issue_challenge(const std::string& mailbox, int64_t now_ms) {
    make_room(challenges_, challenge_order_, limits_.max_challenges);
    cryptobox::KeyPair ephemeral = cryptobox::generate_keypair();
    Bytes chal = cryptobox::random_bytes(32);
    IssuedChallenge issued{cryptobox::b64(chal), ephemeral.public_key};
    challenges_[issued.chal_b64] = Challenge{mailbox, std::move(ephemeral.private_key),
                                             std::move(chal), now_ms + limits_.challenge_life_ms};
    challenge_order_.push_back(issued.chal_b64);
    return issued;
}

std::optional<Challenge> AuthSessions::take_challenge(const std::string& chal_b64, int64_t now_ms) {
    auto it = challenges_.find(chal_b64);
    if (it == challenges_.end()) return std::nullopt;
    Challenge taken = std::move(it->second);
    challenges_.erase(it);
    // An expired challenge is still erased, so it cannot be retried.
    if (taken.expires_ms <= now_ms) return std::nullopt;
    return taken;
}

std::string AuthSessions::open_session(const std::string& mailbox, int64_t now_ms) {
    make_room(sessions_, session_order_, limits_.max_sessions);
    std::string id = cryptobox::b64(cryptobox::random_bytes(24));
    sessions_[id] = Session{mailbox, {}, now_ms + limits_.session_life_ms};
    session_order_.push_back(id);
    return id;
}

Session* AuthSessions::session(const std::string& id, const std::string& mailbox, int64_t now_ms) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.expires_ms <= now_ms) return nullptr;
    // A session presented for another mailbox is refused without extending its life.
    if (it->second.mailbox != mailbox) return nullptr;
    // The expiry slides: each successful lookup renews the full session life.
    it->second.expires_ms = now_ms + limits_.session_life_ms;
    return &it->second;
}

void AuthSessions::purge_expired(int64_t now_ms) {
    drop_expired(challenges_, challenge_order_, now_ms);
    drop_expired(sessions_, session_order_, now_ms);
}

}  // namespace tavrune::relaynode
