#pragma once
// Envelopes kept in memory per mailbox, in deposit order, until acknowledged, retracted or
// expired.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavrune_desktop/relaynode/node_limits.h"

namespace tavrune::relaynode {

struct Envelope {
    std::string id;
    std::string blob;
    int64_t expires_ms = 0;
    std::optional<std::string> retract_hash;  // 64 lower-case hex digits
};

enum class DepositOutcome { stored, same_again, id_taken, mailbox_full, node_full };

class MailboxStore {
  public:
    explicit MailboxStore(const NodeLimits& limits) : limits_(limits) {}

    DepositOutcome deposit(const std::string& mailbox, Envelope envelope, int64_t now_ms);
    // Deletes the envelope when SHA-256(dk) equals its retraction hash.
    bool retract(const std::string& mailbox, const std::string& id, const std::string& dk_hash);
    bool remove(const std::string& mailbox, const std::string& id);
    // The live envelopes of a mailbox, oldest first.
    [[nodiscard]] std::vector<const Envelope*> live(const std::string& mailbox,
                                                    int64_t now_ms) const;
    void purge_expired(int64_t now_ms);
    [[nodiscard]] std::size_t count(const std::string& mailbox) const;

  private:
    void drop_expired(std::vector<Envelope>& list, int64_t now_ms);
    void erase_at(std::unordered_map<std::string, std::vector<Envelope>>::iterator box,
                  std::size_t index);

    const NodeLimits& limits_;
    std::unordered_map<std::string, std::vector<Envelope>> boxes_;
    std::size_t total_bytes_ = 0;
};

}  // namespace tavrune::relaynode
