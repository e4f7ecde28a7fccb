// Adding contacts, testing relay nodes and destroying conversations.
#include <algorithm>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune {

namespace {

inline constexpr std::size_t MAX_RELAY_ENTRIES = 8;

void append_distinct(std::vector<std::string>& into, const std::string& url) {
    if (std::find(into.begin(), into.end(), url) == into.end()) into.push_back(url);
}

}  // namespace

// Returns nothing and stores nothing when the peer matches the own identity by short id or by
// public key. Otherwise it builds the contact from the peer data, stamps added_at with the current
// time on every call, passes it to data.upsert_contact and sends a contacts event.
std::optional<Contact> Engine::add_contact(const wire::PeerPublic& peer) {
    if (peer.short_id == me.short_id || equal_bytes(peer.public_key, me.public_key)) {
        return std::nullopt;
    }
    Contact contact;
    contact.short_id = peer.short_id;
    contact.display_name = peer.display_name;
    contact.public_key_b64 = cryptobox::b64(peer.public_key);
    contact.fingerprint = peer.fingerprint;
    contact.added_at = now_ms();
    contact.relays = peer.relays;
    data.upsert_contact(contact);
    emit(EventKind::contacts);
    return contact;
}

// Returns a sentence for the user on every path. It normalizes the URL, registers it if it is new
// and the list has room, probes it with relayclient::info, stores the outcome in one write and
// sends a relays event.
std::string Engine::test_relay(const std::string& raw_url) {
    const std::optional<std::string> normalized = relayproto::normalize_url(raw_url);
    if (!normalized) {
        return "Adresse invalide : une URL HTTPS est requise (ex. " +
               relayproto::SUGGESTED_QVL_URL + ").";
    }
    const std::string& url = *normalized;
    // The list is read before any write, so the cap is checked against its size. A new URL is
    // refused, with no request made, once the list holds MAX_RELAY_ENTRIES entries. A URL already
    // listed can still be retested.
    const std::vector<RelayEntry> entries = settings.relays();
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [&](const RelayEntry& e) { return e.url == url; });
    if (!known) {
        if (entries.size() >= MAX_RELAY_ENTRIES) return "Maximum 8 nœuds.";
        settings.upsert_relay(url);
    }

    const relayclient::Info info = relayclient::info(url);
    // One write: a validated node stays validated, so a failure only changes the status.
    RelayChanges changes;
    if (info.ok) {
        changes.validated = true;
        changes.status = "OK · testé " + _clock_hhmm();
    } else {
        changes.status = "Échec " + _clock_hhmm() + " · " + info.detail;
    }
    settings.upsert_relay(url, changes);
    emit(EventKind::relays);

    if (!info.ok) return "Nœud non validé : " + info.detail;
    // A missing or empty node name falls back to the normalized URL in the returned sentence.
    const bool named = info.name && !info.name->empty();
    return "Nœud validé : " + (named ? *info.name : url);
}

// Deletes every stored message of the peer. It then asks nodes to retract outgoing envelopes that
// may still be waiting, sends pending read receipts once, and returns and emits the counts. The
// contact and the pending receipts are read before the deletion, so the later steps see the
// conversation as it was.
DestroyReport Engine::destroy_conversation(const std::string& peer_id) {
    const std::optional<Contact> contact = data.find_contact(peer_id);
    const std::vector<std::string> pending = data.pending_seen_for(peer_id);
    // The candidates are taken from what the deletion removed, so that no message slips
    // between selecting and deleting.
    const std::vector<ChatMessage> deleted = data.delete_for_peer(peer_id);
    std::vector<ChatMessage> candidates;
    // Kept only if outgoing, marked sent, never seen, and with an id relayproto accepts as an
    // envelope id. Queued messages were never deposited, so they are not candidates.
    for (const ChatMessage& m : deleted) {
        if (m.is_out() && m.status == STATUS_SENT && m.seen_at == 0 &&
            relayproto::is_valid_envelope_id(m.id)) {
            candidates.push_back(m);
        }
    }
    emit(EventKind::messages, peer_id);
    emit(EventKind::contacts);

    DestroyReport report;
    report.local = static_cast<int64_t>(deleted.size());
    report.candidates = static_cast<int64_t>(candidates.size());
    // Without a stored contact there is no mailbox or key to retract with, so only the local
    // counts are reported.
    if (contact && !candidates.empty()) {
        const std::string mailbox = contact->mailbox();
        std::vector<relayclient::RetractItem> items;
        items.reserve(candidates.size());
        for (const ChatMessage& m : candidates) {
            // Each item carries a deletion key derived from the own private key, the mailbox and
            // the message id. The key is copied into plain Bytes and wiped after all nodes were
            // asked.
            const SecureBytes dk = relayproto::retract_key(me.private_key, mailbox, m.id);
            items.push_back({mailbox, m.id, Bytes(dk.begin(), dk.end())});
        }
        // Targets come in this order, without duplicates: the contact's announced nodes, the own
        // nodes, then the node each candidate was accepted on. Every target receives the full item
        // list.
        std::vector<std::string> targets;
        for (const std::string& url : contact->relays)
            append_distinct(targets, url);
        for (const std::string& url : my_relays())
            append_distinct(targets, url);
        for (const ChatMessage& m : candidates) {
            if (!m.relay.empty()) append_distinct(targets, m.relay);
        }
        // Every target counts as tried. A node that throws adds one to errors and the loop goes on
        // to the next. retracted sums what each node reports.
        for (const std::string& url : targets) {
            ++report.tried;
            try {
                report.retracted += relayclient::retract(url, items);
            } catch (const std::exception&) {
                ++report.errors;
            }
        }
        for (relayclient::RetractItem& item : items)
            secure_wipe(item.dk);
    }

    if (contact && !pending.empty() && settings.get<bool>("read_receipts", true)) {
        // Sent once; what no node accepts is dropped, the conversation being gone.
        for (std::size_t start = 0; start < pending.size(); start += wire::MAX_SEEN_IDS) {
            const auto first = pending.begin() + static_cast<std::ptrdiff_t>(start);
            const std::vector<std::string> chunk(
                first, first + static_cast<std::ptrdiff_t>(
                                   std::min(wire::MAX_SEEN_IDS, pending.size() - start)));
            if (!_send_seen(*contact, chunk)) break;
        }
    }

    emit(EventKind::destroyed, report);
    return report;
}

}  // namespace tavrune
