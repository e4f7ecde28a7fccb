#pragma once
// Pending challenges and open fetch sessions. Both are short-lived and capped; when full, the
// oldest is forgotten first so that a flood cannot lock owners out for long.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tavrune_desktop/core/bytes.h"
#include "tavrune_desktop/relaynode/node_limits.h"

namespace tavrune::relaynode {

struct Challenge {
    std::string mailbox;
    SecureBytes ephemeral_private;
    Bytes chal;
    int64_t expires_ms = 0;
};

struct IssuedChallenge {
    std::string chal_b64;
    Bytes ephemeral_public;
};

struct Session {
    std::string mailbox;
    std::unordered_set<std::string> delivered;  // ids handed out in this session
    int64_t expires_ms = 0;
};

class AuthSessions {
  public:
    explicit AuthSessions(const NodeLimits& limits) : limits_(limits) {}

    // A fresh ephemeral key and random challenge for the mailbox.
    IssuedChallenge issue_challenge(const std::string& mailbox, int64_t now_ms);
    // Takes the challenge out whatever happens next: each one serves a single proof.
    std::optional<Challenge> take_challenge(const std::string& chal_b64, int64_t now_ms);
    // A new session id for the mailbox.
    std::string open_session(const std::string& mailbox, int64_t now_ms);
    // The live session of that mailbox, its life extended; nothing for another mailbox's.
    Session* session(const std::string& id, const std::string& mailbox, int64_t now_ms);
    void purge_expired(int64_t now_ms);

  private:
    const NodeLimits& limits_;
    std::unordered_map<std::string, Challenge> challenges_;
    std::deque<std::string> challenge_order_;
    std::unordered_map<std::string, Session> sessions_;
    std::deque<std::string> session_order_;
};

}  // namespace tavrune::relaynode
