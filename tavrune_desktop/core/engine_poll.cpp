// Polling the own mailbox and handling incoming envelopes.
#include <set>

#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune {

// State for one poll, shared by every page handler call. It records the peers whose store changed
// and caches the conversation keys with the contact list they belong to.
struct Engine::PollRun {
    std::set<std::string> changed;  // peers whose conversation changed during this poll

    // Conversation keys derived once per poll. They follow the contact list as the store gives
    // it for each envelope, so that a contact added or replaced meanwhile is tried exactly as
    // without the keys; only unchanged contacts reuse their key.
    std::vector<Contact> contacts;
    std::vector<wire::ContactKey> keys;

    const std::vector<wire::ContactKey>& keys_for(const std::vector<Contact>& current,
                                                  ByteView my_private);
};

namespace {

bool same_key_owner(const Contact& a, const Contact& b) {
    return a.short_id == b.short_id && a.public_key_b64 == b.public_key_b64;
}

}  // namespace

// Returns the cached keys when the contact list matches the cache by short id and public key.
// Otherwise it rebuilds the list in the current order, moving keys of unchanged contacts and
// deriving only the rest. Example: cached [A, B] and current [B, C] give B's moved key, a new key
// for C, and A's key dropped.
const std::vector<wire::ContactKey>& Engine::PollRun::keys_for(const std::vector<Contact>& current,
                                                               ByteView my_private) {
    const bool unchanged =
        current.size() == contacts.size() &&
        std::equal(current.begin(), current.end(), contacts.begin(), same_key_owner);
    if (unchanged) return keys;
    std::vector<wire::ContactKey> next;
    next.reserve(current.size());
    for (const Contact& contact : current) {
        bool reused = false;
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            // Clearing short_id after a move marks the slot as taken. A duplicate contact entry
            // therefore cannot pick up a moved-from key and derives its own.
            if (same_key_owner(contacts[i], contact) && keys[i].short_id == contact.short_id) {
                next.push_back(std::move(keys[i]));
                keys[i].short_id.clear();  // taken
                reused = true;
                break;
            }
        }
        if (!reused) {
            auto derived = wire::conversation_keys(my_private, std::span(&contact, 1));
            next.push_back(std::move(derived.front()));
        }
    }
    contacts = current;
    keys = std::move(next);
    return keys;
}

// try_lock makes a poll that overlaps a running one return 0 at once instead of waiting. Each
// active node is fetched in turn. page_handler processes every page and returns the ids to
// acknowledge. The return value is the envelope count from nodes whose fetch completed.
int64_t Engine::poll_once() {
    std::unique_lock lock(_poll_lock, std::try_to_lock);
    if (!lock.owns_lock()) return 0;

    const std::vector<std::string> nodes = settings.active_relays();
    int64_t total = 0;
    int64_t failures = 0;
    PollRun run;
    const relayclient::PageProcess page_handler = [this, &run](const auto& page) {
        return process(page, run);
    };
    for (const std::string& url : nodes) {
        try {
            total += relayclient::fetch_all(url, me.private_key, me.public_key, page_handler);
            _record_poll_status(url, "OK · relevé " + _clock_hhmm());
        } catch (const std::exception& e) {
            ++failures;
            _record_poll_status(url, "Relève en échec " + _clock_hhmm() + " · " + e.what());
        }
    }

    const auto n = static_cast<int64_t>(nodes.size());
    // The counter grows only when there is at least one node and all of them failed. Any success,
    // or an empty node list, resets it. Example: three nodes and three failures add one, while
    // three nodes and two failures reset it to 0.
    if (n > 0 && failures == n) {
        ++poll_failures;
    } else {
        poll_failures = 0;
    }

    for (const std::string& peer : run.changed)
        emit(EventKind::messages, peer);
    if (!run.changed.empty()) emit(EventKind::contacts);
    // ok is nodes minus failures: three nodes with one failure give ok 2.
    const PollSummary summary{total, n - failures, n, poll_failures.load()};
    emit(EventKind::poll, summary);

    // DEFAULT_TTL_S is in seconds and the purge takes milliseconds, hence the factor 1000.
    if (data.purge_expired_sent_ephemeral(relayproto::DEFAULT_TTL_S * 1000) > 0) {
        emit(EventKind::contacts);
    }
    // Queued messages and pending receipts are retried only after at least one node answered this
    // poll.
    if (summary.ok >= 1) {
        flush_queue();
        flush_pending_seen(std::nullopt);
    }
    return total;
}

// update_relay is used rather than upsert_relay, so a URL removed from the settings during the
// fetch is not created again. Its result is ignored.
void Engine::_record_poll_status(const std::string& url, const std::string& status) {
    // A node removed from the list while it was being fetched stays removed.
    RelayChanges changes;
    changes.status = status;
    (void)settings.update_relay(url, changes);
}

// Handles each envelope, collecting into run the peers whose store changed, then returns every
// item id for acknowledgement.
std::vector<std::string> Engine::process(const std::vector<relayclient::Item>& page, PollRun& run) {
    std::vector<std::string> ids;
    ids.reserve(page.size());
    for (const relayclient::Item& item : page) {
        if (std::optional<std::string> peer = _handle(item, run)) run.changed.insert(*peer);
    }
    // Every fetched envelope is acknowledged: new, repeated, unreadable or of another kind.
    for (const relayclient::Item& item : page)
        ids.push_back(item.id);
    return ids;
}

// Keys are looked up for each envelope because contacts can change in the middle of a poll. It
// returns the peer id only when the store changed: a new message was appended, or a receipt
// deleted or marked something.
std::optional<std::string> Engine::_handle(const relayclient::Item& item, PollRun& run) {
    const std::vector<wire::ContactKey>& keys = run.keys_for(data.all_contacts(), me.private_key);
    const std::optional<wire::Opened> opened =
        wire::open_envelope_with_keys(me.short_id, keys, item.blob_b64);
    if (!opened) return std::nullopt;
    const std::string& peer = opened->peer_id;

    if (opened->kind == wire::KIND_MSG) {
        // A repeated or tombstoned id is skipped, so an envelope delivered again, or one from a
        // destroyed conversation, does not reappear.
        if (data.has(peer, item.id) || data.is_tombstoned(peer, item.id)) return std::nullopt;
        ChatMessage message;
        message.id = item.id;
        message.peer_id = peer;
        message.direction = "in";
        message.body = opened->body;
        message.ts = now_ms();  // the envelope carries no sending time
        message.status = STATUS_RECEIVED;
        message.ephemeral = opened->ephemeral;
        data.append(message);
        emit(EventKind::incoming, peer);
        return peer;
    }
    if (opened->kind == wire::KIND_SEEN) {
        const auto [deleted, marked] = data.apply_seen(peer, opened->ids);
        if (deleted > 0 || marked > 0) return peer;
    }
    return std::nullopt;
}

}  // namespace tavrune
