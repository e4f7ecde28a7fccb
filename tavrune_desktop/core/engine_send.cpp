// Sending, delivery and read receipts.
#include <algorithm>

#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/core/text.h"

namespace tavrune {

namespace {

// Keeps the first occurrence of each url, in order.
void append_distinct(std::vector<std::string>& into, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        if (std::find(into.begin(), into.end(), url) == into.end()) into.push_back(url);
    }
}

// Read receipts count as enabled when the setting is absent.
bool receipts_on(const Settings& settings) {
    return settings.get<bool>("read_receipts", true);
}

}  // namespace

// Does nothing for an unknown peer or for text that is empty after trimming. The message is stored
// as queued before delivery is submitted as a background task.
void Engine::send(const std::string& peer_id, const std::string& text) {
    if (!data.find_contact(peer_id) || text::trim(text).empty()) return;
    ChatMessage message;
    message.id = wire::new_id();
    message.peer_id = peer_id;
    message.direction = "out";
    message.body = text;
    message.ts = now_ms();
    message.status = STATUS_QUEUED;
    // The ephemeral flag is fixed when the message is created and stored with it, so every later
    // resealing uses the same flag.
    message.ephemeral = data.is_ephemeral(peer_id);
    // On disk before any request: neither a failed deposit nor the end of the program loses it.
    data.append(message);
    emit(EventKind::messages, peer_id);
    (void)submit(&Engine::_deliver, message.id);
}

// Returns false when the message or its contact is gone. On acceptance the message becomes sent
// and records the accepting node. Otherwise it stays queued for flush_queue and a status event
// carries QUEUED_STATUS_TEXT. A messages event is sent either way.
bool Engine::_deliver(const std::string& msg_id) {
    const std::optional<ChatMessage> message = data.find_message(msg_id);
    if (!message) return false;
    const std::optional<Contact> contact = data.find_contact(message->peer_id);
    if (!contact) return false;
    // Sealed anew at every attempt, with the flag the message was sent with.
    const std::string envelope =
        wire::seal_message(me.private_key, me.short_id, contact->public_key(), contact->short_id,
                           message->body, message->ephemeral);
    const std::optional<std::string> accepted = _deposit(*contact, message->id, envelope);
    if (accepted) {
        MessageChanges changes;
        changes.status = STATUS_SENT;
        changes.relay = *accepted;
        data.update(message->id, changes);
    }
    emit(EventKind::messages, message->peer_id);
    if (!accepted) emit(EventKind::status, std::string(QUEUED_STATUS_TEXT));
    return accepted.has_value();
}

// Retries each queued outgoing message one after another on the calling thread, each sealed anew
// by _deliver.
void Engine::flush_queue() {
    for (const ChatMessage& message : data.queued_out())
        _deliver(message.id);
}

// Returns the URL of the first target that accepts the envelope, or nothing. The retract hash
// comes from the same retract_key that destroy_conversation derives for this mailbox and id.
std::optional<std::string> Engine::_deposit(const Contact& contact, const std::string& env_id,
                                            const std::string& envelope) {
    // A contact's announced nodes only; the own nodes only when it announced none.
    std::vector<std::string> targets;
    append_distinct(targets, contact.relays);
    if (targets.empty()) append_distinct(targets, my_relays());
    // With no target, or an id relayproto rejects, no request is made.
    if (targets.empty() || !relayproto::is_valid_envelope_id(env_id)) return std::nullopt;

    const std::string mailbox = contact.mailbox();
    const std::string retract_hash =
        relayproto::retract_hash(relayproto::retract_key(me.private_key, mailbox, env_id));
    for (const std::string& url : targets) {
        try {
            if (relayclient::deposit(url, mailbox, env_id, envelope, relayproto::DEFAULT_TTL_S,
                                     retract_hash)) {
                return url;
            }
        } catch (const std::exception&) {
            // Unreachable, timed out or oversized answer: the next node is tried.
        }
    }
    return std::nullopt;
}

// Marks the peer's messages read and stops if none changed. When receipts are on, the ids are
// stored as pending before the send is submitted, so a failed send leaves them to be retried.
void Engine::conversation_viewed(const std::string& peer_id) {
    const std::vector<std::string> ids = data.mark_read(peer_id);
    if (ids.empty()) return;
    emit(EventKind::contacts);
    if (!receipts_on(settings)) return;
    data.add_pending_seen(peer_id, ids);
    (void)submit(&Engine::flush_pending_seen, std::optional<std::string>(peer_id));
}

void Engine::conversation_closed(const std::string& peer_id) {
    if (data.purge_read_ephemeral(peer_id) > 0) emit(EventKind::messages, peer_id);
}

// Each receipt envelope is deposited under a fresh id.
bool Engine::_send_seen(const Contact& contact, const std::vector<std::string>& ids) {
    const std::string envelope =
        wire::seal_seen(me.private_key, me.short_id, contact.public_key(), contact.short_id, ids);
    return _deposit(contact, wire::new_id(), envelope).has_value();
}

// A missing or empty peer_id means every peer. It iterates over a copy, so clearing entries inside
// the loop does not change the sequence being walked. Receipts for a peer with no contact are
// dropped.
void Engine::flush_pending_seen(const std::optional<std::string>& peer_id) {
    if (!receipts_on(settings)) return;
    const bool one_peer = peer_id && !peer_id->empty();
    for (const auto& [peer, ids] : data.pending_seen_copy()) {
        if (one_peer && peer != *peer_id) continue;
        const std::optional<Contact> contact = data.find_contact(peer);
        if (!contact) {
            data.clear_pending_seen(peer, std::nullopt);
            continue;
        }
        for (std::size_t start = 0; start < ids.size(); start += wire::MAX_SEEN_IDS) {
            const auto first = ids.begin() + static_cast<std::ptrdiff_t>(start);
            const std::vector<std::string> chunk(
                first, first + static_cast<std::ptrdiff_t>(
                                   std::min(wire::MAX_SEEN_IDS, ids.size() - start)));
            // A refused chunk stays pending together with the later ones.
            if (!_send_seen(*contact, chunk)) break;
            // Only the chunk a node accepted is cleared.
            data.clear_pending_seen(peer, chunk);
        }
    }
}

}  // namespace tavrune
