/*
 * Implements every relay operation as a JSON request in and a status with a JSON body out, with
 * refusals in the vr_err shape. post() parses the body, takes the single mutex, purges expired
 * state at most once a second, and dispatches on "op". Envelopes live in MailboxStore under a
 * mailbox id derived from a 32-byte public key; AuthSessions holds issued challenges and open
 * sessions. A reader asks for a challenge, proves it in fetch to open a session, pages through
 * envelopes not yet delivered, and may then ack only the ids that session delivered.
 */
#include "tavrune_desktop/relaynode/relay_service.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/package.h"

namespace tavrune::relaynode {
namespace {

using json_text::Json;

constexpr int DEFAULT_PAGE_ITEMS = 50;
constexpr int64_t PURGE_EVERY_MS = 1000;

std::optional<std::string> string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Requires exactly 64 lower-case hex characters, so a value containing "AB" fails.
bool is_hex64(const std::optional<std::string>& s) {
    return s && s->size() == 64 && std::all_of(s->begin(), s->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Accepts the characters of standard and url-safe base64 plus padding; the text is not decoded
// here.
bool is_blob_text(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '+' || c == '/' || c == '=';
    });
}

// A base64url member that decodes to exactly `size` bytes.
std::optional<Bytes> bytes_member(const Json& object, const char* key, std::size_t size) {
    const auto text = string_member(object, key);
    if (!text) return std::nullopt;
    try {
        // A decode failure and a wrong decoded length both give nothing, so callers handle a
        // single failure case.
        Bytes b = cryptobox::b64d(*text);
        if (b.size() == size) return b;
    } catch (const DecodeError&) {
    }
    return std::nullopt;
}

// A whole number member, or nothing (also for floats, booleans and strings).
std::optional<int64_t> whole_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Unsigned values above INT64_MAX are clamped rather than wrapped negative; callers then cap
    // ttl and max further.
    if (it->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

NodeReply ok(Json body) {
    return {200, std::move(body)};
}

}  // namespace

NodeReply refusal(int status, std::string msg) {
    Json body = Json::object();
    body["t"] = "vr_err";
    body["msg"] = std::move(msg);
    return {status, std::move(body)};
}

// An empty clock falls back to now_ms. store_ and auth_ are given the member limits_, which is
// declared earlier and so is constructed before them.
RelayService::RelayService(std::string name, NodeLimits limits, Clock clock)
    : name_(std::move(name)),
      limits_(limits),
      clock_(clock ? std::move(clock) : Clock(&now_ms)),
      store_(limits_),
      auth_(limits_) {}

NodeReply RelayService::get(const std::optional<std::string>& op) {
    if (op && *op != "info") return refusal(400, "op inconnue");
    Json body = Json::object();
    body["t"] = "vr_info_ok";
    body["v"] = 1;
    body["name"] = name_;
    body["soft"] = std::string("tavrune-relay ") + VERSION;
    return ok(std::move(body));
}

NodeReply RelayService::post(std::string_view text) {
    // The byte limit is enforced here too, not only by the server's payload limit.
    if (text.size() > limits_.max_request_bytes) return refusal(413, "requête trop grosse");
    const auto req = json_text::parse_object(text);
    if (!req) return refusal(400, "requête JSON invalide");
    const auto op = string_member(*req, "op");
    if (!op) return refusal(400, "op manquante");

    // Everything from the clock read onward runs under one lock, so operations on store_ and auth_
    // never interleave.
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    // Purges at most once per PURGE_EVERY_MS. A clock that went backwards also triggers a purge
    // and resets the mark. Because last_purge_ms_ starts at 0, the first request purges.
    if (now - last_purge_ms_ >= PURGE_EVERY_MS || now < last_purge_ms_) {
        store_.purge_expired(now);
        auth_.purge_expired(now);
        last_purge_ms_ = now;
    }
    // Only exceptions raised inside an operation become 500; an unknown op falls through to 400.
    try {
        if (*op == "deposit") return deposit(*req, now);
        if (*op == "retract") return retract(*req);
        if (*op == "challenge") return challenge(*req, now);
        if (*op == "fetch") return fetch(*req, now);
        if (*op == "ack") return ack(*req, now);
    } catch (const std::exception&) {
        return refusal(500, "erreur interne");
    }
    return refusal(400, "op inconnue");
}

NodeReply RelayService::deposit(const Json& req, int64_t now) {
    const auto to = string_member(req, "to");
    if (!is_hex64(to)) return refusal(400, "destinataire invalide");
    const auto id = string_member(req, "id");
    if (!relayproto::is_valid_envelope_id(id)) return refusal(400, "id invalide");
    auto blob = string_member(req, "blob");
    if (!blob || blob->empty() || !is_blob_text(*blob)) return refusal(400, "enveloppe invalide");
    if (blob->size() > limits_.max_blob_chars) return refusal(413, "enveloppe trop grosse");
    int64_t ttl_s = relayproto::DEFAULT_TTL_S;
    // A ttl that is present but below 1, fractional or not a number is refused. A large ttl is
    // capped at max_ttl_s, so with default limits 1000000000 becomes 604800. Expiry is then now +
    // ttl_s * 1000 ms.
    if (req.contains("ttl")) {
        const auto ttl = whole_member(req, "ttl");
        if (!ttl || *ttl < 1) return refusal(400, "ttl invalide");
        ttl_s = std::min(*ttl, limits_.max_ttl_s);
    }
    std::optional<std::string> dh;
    if (req.contains("dh")) {
        dh = string_member(req, "dh");
        if (!is_hex64(dh)) return refusal(400, "dh invalide");
    }
    // A repeated identical deposit (same_again) gets the same success reply as a new one. A reused
    // id with different content gets 409, and both kinds of fullness get 507.
    switch (store_.deposit(*to, Envelope{*id, std::move(*blob), now + ttl_s * 1000, dh}, now)) {
        case DepositOutcome::stored:
        case DepositOutcome::same_again:
            return ok({{"t", "vr_ok"}});
        case DepositOutcome::id_taken:
            return refusal(409, "id déjà utilisé");
        case DepositOutcome::mailbox_full:
            return refusal(507, "boîte pleine");
        case DepositOutcome::node_full:
            return refusal(507, "nœud plein");
    }
    return refusal(500, "erreur interne");
}

// Every item is validated before anything is deleted, so one bad item refuses the whole batch. The
// count covers only items whose hash matched a stored envelope.
NodeReply RelayService::retract(const Json& req) {
    const auto items = req.find("items");
    if (items == req.end() || !items->is_array() || items->empty() ||
        items->size() > relayproto::MAX_RETRACT_ITEMS)
        return refusal(400, "items invalides");
    struct Wanted {
        std::string to, id, dk_hash;
    };
    std::vector<Wanted> wanted;
    for (const auto& item : *items) {
        if (!item.is_object()) return refusal(400, "items invalides");
        const auto to = string_member(item, "to");
        const auto id = string_member(item, "id");
        const auto dk = bytes_member(item, "dk", 32);
        if (!is_hex64(to) || !relayproto::is_valid_envelope_id(id) || !dk)
            return refusal(400, "items invalides");
        // The store receives the hash of dk, which it compares with the retraction hash given at
        // deposit.
        wanted.push_back({*to, *id, relayproto::retract_hash(*dk)});
    }
    int64_t deleted = 0;
    for (const auto& w : wanted)
        if (store_.retract(w.to, w.id, w.dk_hash)) ++deleted;
    return ok({{"t", "vr_ok"}, {"deleted", deleted}});
}

NodeReply RelayService::challenge(const Json& req, int64_t now) {
    const auto pk = bytes_member(req, "pk", 32);
    if (!pk) return refusal(400, "clé publique invalide");
    const std::string mbox = relayproto::mailbox_id(*pk);
    const IssuedChallenge issued = auth_.issue_challenge(mbox, now);
    Json body = Json::object();
    body["t"] = "vr_chal";
    body["mbox"] = mbox;
    body["chal"] = issued.chal_b64;
    body["epk"] = cryptobox::b64(issued.ephemeral_public);
    return ok(std::move(body));
}

NodeReply RelayService::fetch(const Json& req, int64_t now) {
    const auto pk = bytes_member(req, "pk", 32);
    if (!pk) return refusal(400, "clé publique invalide");
    const std::string mbox = relayproto::mailbox_id(*pk);
    int max = DEFAULT_PAGE_ITEMS;
    if (const auto asked = whole_member(req, "max"))
        max = static_cast<int>(std::clamp<int64_t>(*asked, 1, limits_.max_page_items));

    // A session id takes precedence; chal and mac are read only when no session is given.
    if (const auto session_id = string_member(req, "session")) {
        Session* session = auth_.session(*session_id, mbox, now);
        if (!session) return refusal(403, "session inconnue ou expirée");
        return page(*session, *session_id, max, now);
    }
    const auto chal = string_member(req, "chal");
    if (!chal || !req.contains("mac")) return refusal(400, "session ou preuve manquante");
    const auto pending = auth_.take_challenge(*chal, now);
    // A challenge issued for another mailbox is refused with the same reply as an unknown one.
    if (!pending || pending->mailbox != mbox) return refusal(403, "défi inconnu ou expiré");
    const auto mac = bytes_member(req, "mac", 32);
    if (!mac) return refusal(403, "preuve invalide");
    Bytes expected;
    try {
        expected = relayproto::proof_for(pending->ephemeral_private, *pk, pending->chal, mbox);
    } catch (const CryptoError&) {
        return refusal(403, "preuve invalide");  // a low-order key proves nothing
    }
    // CRYPTO_memcmp compares in constant time, so timing does not reveal how many leading bytes
    // matched.
    if (CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0)
        return refusal(403, "preuve invalide");
    const std::string session_id = auth_.open_session(mbox, now);
    // Once the proof is accepted, a new session is opened and its first page is served in the same
    // reply.
    return page(*auth_.session(session_id, mbox, now), session_id, max, now);
}

NodeReply RelayService::page(Session& session, const std::string& session_id, int max,
                             int64_t now) {
    Json items = Json::array();
    std::size_t bytes = 0;
    bool more = false;
    for (const Envelope* e : store_.live(session.mailbox, now)) {
        // Skipping ids this session already delivered lets repeated fetches in one session move
        // forward through the mailbox.
        if (session.delivered.contains(e->id)) continue;
        // The 32 bytes per item are an allowance for the JSON framing around id and blob.
        const std::size_t size = e->blob.size() + e->id.size() + 32;
        // more is set only when an undelivered envelope is left unsent. With max 2 and three
        // undelivered envelopes, two are sent and more is true.
        if (static_cast<int>(items.size()) >= max || bytes + size > limits_.max_page_bytes) {
            more = true;
            break;
        }
        Json item = Json::object();
        item["id"] = e->id;
        item["blob"] = e->blob;
        items.push_back(std::move(item));
        session.delivered.insert(e->id);
        bytes += size;
    }
    Json body = Json::object();
    body["t"] = "vr_items";
    body["items"] = std::move(items);
    body["session"] = session_id;
    body["more"] = more;
    return ok(std::move(body));
}

NodeReply RelayService::ack(const Json& req, int64_t now) {
    const auto pk = bytes_member(req, "pk", 32);
    if (!pk) return refusal(400, "clé publique invalide");
    const auto session_id = string_member(req, "session");
    const auto ids = req.find("ids");
    // ids must be an array of at most max_ack_ids strings. An empty array is accepted and deletes
    // nothing.
    if (!session_id || ids == req.end() || !ids->is_array() || ids->size() > limits_.max_ack_ids ||
        !std::all_of(ids->begin(), ids->end(), [](const Json& v) { return v.is_string(); }))
        return refusal(400, "ids invalides");
    const std::string mbox = relayproto::mailbox_id(*pk);
    Session* session = auth_.session(*session_id, mbox, now);
    if (!session) return refusal(403, "session inconnue ou expirée");
    int64_t deleted = 0;
    // Only what this session handed out: an envelope that arrived since was never seen.
    for (const auto& v : *ids) {
        const auto& id = v.get_ref<const std::string&>();
        // An id this session never delivered is ignored, and deleted counts only envelopes the
        // store actually removed.
        if (session->delivered.contains(id) && store_.remove(mbox, id)) ++deleted;
    }
    return ok({{"t", "vr_ok"}, {"deleted", deleted}});
}

}  // namespace tavrune::relaynode
