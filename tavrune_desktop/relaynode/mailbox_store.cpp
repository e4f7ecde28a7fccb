/*
 * Holds envelopes per mailbox in arrival order, with one byte total across all mailboxes that
 * every add and removal updates. deposit first drops the mailbox's expired envelopes, then checks
 * for a repeated id, then the per-mailbox count, then the node-wide byte cap. retract removes an
 * envelope only when its hash matches, while remove does so unconditionally. live lists unexpired
 * envelopes without pruning, and purge_expired sweeps every box and drops empty ones.
 */
#include "tavrune_desktop/relaynode/mailbox_store.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tavrune::relaynode {

DepositOutcome MailboxStore::deposit(const std::string& mailbox, Envelope envelope,
                                     int64_t now_ms) {
    // operator[] creates an empty box for a new mailbox; the erase at the end removes it again if
    // it stays empty.
    auto& box = boxes_[mailbox];
    drop_expired(box, now_ms);
    for (const auto& kept : box) {
        if (kept.id != envelope.id) continue;
        // A client that lost the first reply sends the same envelope again.
        return kept.blob == envelope.blob ? DepositOutcome::same_again : DepositOutcome::id_taken;
    }
    DepositOutcome outcome = DepositOutcome::stored;
    // The count limit is checked before the byte limit, so a full mailbox reports mailbox_full
    // even when the node is also full. A refused envelope is not stored.
    if (box.size() >= limits_.max_envelopes_per_mailbox) {
        outcome = DepositOutcome::mailbox_full;
    } else if (total_bytes_ + envelope.blob.size() > limits_.max_total_blob_bytes) {
        outcome = DepositOutcome::node_full;
    } else {
        total_bytes_ += envelope.blob.size();
        box.push_back(std::move(envelope));
    }
    if (box.empty()) boxes_.erase(mailbox);
    return outcome;
}

void MailboxStore::drop_expired(std::vector<Envelope>& list, int64_t now_ms) {
    // stable_partition keeps the surviving envelopes in arrival order and gathers the expired ones
    // at the end, whose bytes are subtracted before erasing.
    const auto keep_end = std::stable_partition(
        list.begin(), list.end(), [&](const Envelope& e) { return e.expires_ms > now_ms; });
    for (auto it = keep_end; it != list.end(); ++it)
        total_bytes_ -= it->blob.size();
    list.erase(keep_end, list.end());
}

void MailboxStore::erase_at(std::unordered_map<std::string, std::vector<Envelope>>::iterator box,
                            std::size_t index) {
    total_bytes_ -= box->second[index].blob.size();
    box->second.erase(box->second.begin() + static_cast<std::ptrdiff_t>(index));
    if (box->second.empty()) boxes_.erase(box);
}

bool MailboxStore::retract(const std::string& mailbox, const std::string& id,
                           const std::string& dk_hash) {
    auto box = boxes_.find(mailbox);
    if (box == boxes_.end()) return false;
    for (std::size_t i = 0; i < box->second.size(); ++i) {
        const Envelope& e = box->second[i];
        if (e.id != id) continue;
        // The first envelope with a matching id decides the result. One stored without a retract
        // hash can never be retracted. The lengths are compared first, because CRYPTO_memcmp
        // compares a fixed count.
        if (!e.retract_hash || e.retract_hash->size() != dk_hash.size() ||
            CRYPTO_memcmp(e.retract_hash->data(), dk_hash.data(), dk_hash.size()) != 0)
            return false;
        erase_at(box, i);
        return true;
    }
    return false;
}

bool MailboxStore::remove(const std::string& mailbox, const std::string& id) {
    auto box = boxes_.find(mailbox);
    if (box == boxes_.end()) return false;
    for (std::size_t i = 0; i < box->second.size(); ++i) {
        if (box->second[i].id == id) {
            erase_at(box, i);
            return true;
        }
    }
    return false;
}

std::vector<const Envelope*> MailboxStore::live(const std::string& mailbox, int64_t now_ms) const {
    std::vector<const Envelope*> out;
    const auto box = boxes_.find(mailbox);
    if (box == boxes_.end()) return out;
    // The pointers stay valid only until the store is changed. Expired envelopes are skipped but
    // not removed.
    for (const auto& e : box->second)
        if (e.expires_ms > now_ms) out.push_back(&e);
    return out;
}

void MailboxStore::purge_expired(int64_t now_ms) {
    for (auto box = boxes_.begin(); box != boxes_.end();) {
        drop_expired(box->second, now_ms);
        // erase returns the next iterator, so the loop advances in both branches.
        box = box->second.empty() ? boxes_.erase(box) : std::next(box);
    }
}

std::size_t MailboxStore::count(const std::string& mailbox) const {
    const auto box = boxes_.find(mailbox);
    return box == boxes_.end() ? 0 : box->second.size();
}

}  // namespace tavrune::relaynode
