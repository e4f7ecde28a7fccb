/*
 * Keeps the contacts, messages, pending-seen lists, ephemeral flags and tombstones of one identity
 * in a single AES-GCM-encrypted JSON file. The key is SHA-256 of the identity's private key
 * followed by STORE_INFO, and the public key is the associated data. The constructor loads the
 * file. Each mutating call changes memory under lock and then calls save(), which trims old
 * entries, serializes with a hand-written writer, encrypts and hands the blob to _atomic_write.
 * Reading checks every record strictly and builds everything aside, so a refused file throws
 * DecodeError and changes nothing.
 */
#include "tavrune_desktop/core/data_store.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/text.h"

namespace tavrune {
namespace {

using Json = json_text::Json;

// material is SecureBytes so the private-key copy is wiped; the digest is moved into SecureBytes
// as well.
SecureBytes store_key(const Identity& identity) {
    SecureBytes material(identity.private_key.size() + STORE_INFO.size());
    std::copy(identity.private_key.begin(), identity.private_key.end(), material.data());
    std::copy(STORE_INFO.begin(), STORE_INFO.end(), material.data() + identity.private_key.size());
    Bytes digest = cryptobox::sha256(material);
    return SecureBytes::take(digest);
}

// ---- Reading: every record is checked whole; anything unexpected refuses the file. ----

[[noreturn]] void malformed(const std::string& what) {
    throw DecodeError("données locales invalides : " + what);
}

// A required member that is missing refuses the whole file.
const Json& member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) malformed(std::string("champ manquant ") + key);
    return *it;
}

std::string text_of(const Json& v, const char* key) {
    if (!v.is_string()) malformed(std::string("texte attendu pour ") + key);
    return v.get<std::string>();
}

// An unsigned value above INT64_MAX, such as 2^63, is refused rather than wrapped to a negative
// number.
int64_t integer_of(const Json& v, const char* key) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            malformed(std::string("entier hors limites pour ") + key);
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (!v.is_number_integer()) malformed(std::string("entier attendu pour ") + key);
    return v.get<int64_t>();
}

bool bool_of(const Json& v, const char* key) {
    if (!v.is_boolean()) malformed(std::string("booléen attendu pour ") + key);
    return v.get<bool>();
}

// Every element must be a string; one non-string refuses the list.
std::vector<std::string> texts_of(const Json& v, const char* key) {
    if (!v.is_array()) malformed(std::string("liste attendue pour ") + key);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v)
        out.push_back(text_of(item, key));
    return out;
}

// The members of a record must all be among its fields.
void only_fields(const Json& obj, std::initializer_list<std::string_view> fields) {
    // An unknown member name refuses the file, so each new field has to be added here and in the
    // writer.
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (std::find(fields.begin(), fields.end(), it.key()) == fields.end())
            malformed("champ inconnu " + it.key());
}

// short_id, display_name, public_key_b64 and fingerprint are required; added_at and relays keep
// their defaults when absent.
Contact contact_from(const Json& obj) {
    if (!obj.is_object()) malformed("contact");
    only_fields(
        obj, {"short_id", "display_name", "public_key_b64", "fingerprint", "added_at", "relays"});
    Contact c;
    c.short_id = text_of(member(obj, "short_id"), "short_id");
    c.display_name = text_of(member(obj, "display_name"), "display_name");
    c.public_key_b64 = text_of(member(obj, "public_key_b64"), "public_key_b64");
    c.fingerprint = text_of(member(obj, "fingerprint"), "fingerprint");
    if (obj.contains("added_at")) c.added_at = integer_of(obj["added_at"], "added_at");
    if (obj.contains("relays")) c.relays = texts_of(obj["relays"], "relays");
    return c;
}

// id, peer_id, direction, body, ts and status are required; the other four keep their defaults
// when absent.
ChatMessage message_from(const Json& obj) {
    if (!obj.is_object()) malformed("message");
    only_fields(obj, {"id", "peer_id", "direction", "body", "ts", "status", "ephemeral", "read_at",
                      "seen_at", "relay"});
    ChatMessage m;
    m.id = text_of(member(obj, "id"), "id");
    m.peer_id = text_of(member(obj, "peer_id"), "peer_id");
    m.direction = text_of(member(obj, "direction"), "direction");
    m.body = text_of(member(obj, "body"), "body");
    m.ts = integer_of(member(obj, "ts"), "ts");
    m.status = text_of(member(obj, "status"), "status");
    if (obj.contains("ephemeral")) m.ephemeral = bool_of(obj["ephemeral"], "ephemeral");
    if (obj.contains("read_at")) m.read_at = integer_of(obj["read_at"], "read_at");
    if (obj.contains("seen_at")) m.seen_at = integer_of(obj["seen_at"], "seen_at");
    if (obj.contains("relay")) m.relay = text_of(obj["relay"], "relay");
    return m;
}

// A top-level collection: missing and null both mean empty.
const Json* collection(const Json& doc, const char* key, bool object) {
    // A present value of the wrong kind, such as an array where an object is expected, refuses the
    // file.
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return nullptr;
    if (object ? !it->is_object() : !it->is_array()) malformed(key);
    return &*it;
}

// ---- Writing: the one-line form (", " and ": ", non-ASCII kept), written directly. ----

void put_text(std::string& out, const std::string& s) {
    // Pure ASCII and well-formed UTF-8 take the fast path below; only ill-formed bytes go through
    // the JSON library.
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !text::is_valid_utf8(s)) {
        // Repairs ill-formed bytes exactly as the JSON writer does everywhere else.
        out += json_text::store_form(Json(s));
        return;
    }
    // The JSON writer's escapes, non-ASCII kept: this runs for every text of every save.
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        // Bytes 0x80 and above are kept as they are, so UTF-8 text passes through unescaped; runs
        // of plain bytes are appended in bulk.
        if (u >= 0x20 && u != '"' && u != '\\') continue;
        out.append(s, plain_from, i - plain_from);
        plain_from = i + 1;
        switch (u) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += HEX[u >> 4];
                out += HEX[u & 0xF];
        }
    }
    out.append(s, plain_from);
    out += '"';
}

void put_int(std::string& out, int64_t n) {
    // 24 bytes is more than the 20 characters of INT64_MIN, so to_chars always succeeds.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void put_bool(std::string& out, bool b) {
    out += b ? "true" : "false";
}

void put_texts(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        put_text(out, list[i]);
    }
    out += ']';
}

// Every field is written, optional ones included, in the same order as the reader's field list.
void put_contact(std::string& out, const Contact& c) {
    out += "{\"short_id\": ";
    put_text(out, c.short_id);
    out += ", \"display_name\": ";
    put_text(out, c.display_name);
    out += ", \"public_key_b64\": ";
    put_text(out, c.public_key_b64);
    out += ", \"fingerprint\": ";
    put_text(out, c.fingerprint);
    out += ", \"added_at\": ";
    put_int(out, c.added_at);
    out += ", \"relays\": ";
    put_texts(out, c.relays);
    out += '}';
}

void put_message(std::string& out, const ChatMessage& m) {
    out += "{\"id\": ";
    put_text(out, m.id);
    out += ", \"peer_id\": ";
    put_text(out, m.peer_id);
    out += ", \"direction\": ";
    put_text(out, m.direction);
    out += ", \"body\": ";
    put_text(out, m.body);
    out += ", \"ts\": ";
    put_int(out, m.ts);
    out += ", \"status\": ";
    put_text(out, m.status);
    out += ", \"ephemeral\": ";
    put_bool(out, m.ephemeral);
    out += ", \"read_at\": ";
    put_int(out, m.read_at);
    out += ", \"seen_at\": ";
    put_int(out, m.seen_at);
    out += ", \"relay\": ";
    put_text(out, m.relay);
    out += '}';
}

}  // namespace

// Members are initialized in declaration order, and _key and _aad must be ready before load(),
// which may throw from here.
DataStore::DataStore(const std::string& base, const Identity& identity, Clock clock)
    : path(join_path(base, "data.bin")),
      clock_(clock),
      _key(store_key(identity)),
      _aad(identity.public_key) {
    load();
}

void DataStore::load() {
    Guard guard(lock);
    std::error_code ec;
    // No regular file at path means a first run: nothing is loaded.
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const std::string blob = read_file(path);
    // Using the public key as AAD makes a file written for another identity fail authentication
    // even if the key material were somehow equal.
    Bytes plain = cryptobox::decrypt(_key, as_bytes(blob), _aad);
    std::optional<Json> doc = json_text::parse_object(to_string(plain));
    // The decrypted plaintext is wiped once parsed, before any check that could throw.
    secure_wipe(plain);
    if (!doc) throw DecodeError("données locales invalides : JSON illisible");

    // Built aside, so that a refused file leaves nothing half-loaded.
    std::vector<Contact> c;
    std::vector<ChatMessage> m;
    PendingSeen p;
    std::vector<std::pair<std::string, bool>> e;
    std::vector<std::string> t;
    if (const Json* list = collection(*doc, "contacts", false)) {
        for (const Json& item : *list) {
            Contact contact = contact_from(item);
            auto same = std::find_if(c.begin(), c.end(), [&](const Contact& x) {
                return x.short_id == contact.short_id;
            });
            // A repeated short_id replaces the earlier record in place, keeping the first position
            // and the last data; messages are not deduplicated.
            if (same != c.end())
                *same = std::move(contact);
            else
                c.push_back(std::move(contact));
        }
    }
    if (const Json* list = collection(*doc, "messages", false)) {
        m.reserve(list->size());
        for (const Json& item : *list)
            m.push_back(message_from(item));
    }
    if (const Json* map = collection(*doc, "pending_seen", true))
        for (auto it = map->begin(); it != map->end(); ++it)
            p.emplace_back(it.key(), texts_of(it.value(), "pending_seen"));
    if (const Json* map = collection(*doc, "ephemeral_conv", true))
        for (auto it = map->begin(); it != map->end(); ++it)
            e.emplace_back(it.key(), bool_of(it.value(), "ephemeral_conv"));
    if (const Json* list = collection(*doc, "tombstones", false)) t = texts_of(*list, "tombstones");

    // Swapped in only once every record has been accepted.
    contacts = std::move(c);
    messages = std::move(m);
    pending_seen = std::move(p);
    ephemeral_conv = std::move(e);
    tombstones = std::move(t);
}

std::string DataStore::plaintext() const {
    std::string out;
    // A size guess to limit reallocations; the writer is correct without it.
    out.reserve(512 + messages.size() * 320 + tombstones.size() * 40);
    // The version field is written with every save.
    out += "{\"v\": 1, \"contacts\": [";
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        if (i > 0) out += ", ";
        put_contact(out, contacts[i]);
    }
    out += "], \"messages\": [";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out += ", ";
        put_message(out, messages[i]);
    }
    out += "], \"pending_seen\": {";
    for (std::size_t i = 0; i < pending_seen.size(); ++i) {
        if (i > 0) out += ", ";
        put_text(out, pending_seen[i].first);
        out += ": ";
        put_texts(out, pending_seen[i].second);
    }
    out += "}, \"ephemeral_conv\": {";
    for (std::size_t i = 0; i < ephemeral_conv.size(); ++i) {
        if (i > 0) out += ", ";
        put_text(out, ephemeral_conv[i].first);
        out += ": ";
        put_bool(out, ephemeral_conv[i].second);
    }
    out += "}, \"tombstones\": ";
    put_texts(out, tombstones);
    out += '}';
    return out;
}

void DataStore::save() {
    Guard guard(lock);
    // The oldest go first, whatever their conversation or state; the drop stays in memory.
    if (messages.size() > MAX_KEPT)
        messages.erase(messages.begin(),
                       messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - MAX_KEPT));
    if (tombstones.size() > MAX_TOMBSTONES)
        tombstones.erase(
            tombstones.begin(),
            tombstones.begin() + static_cast<std::ptrdiff_t>(tombstones.size() - MAX_TOMBSTONES));
    std::string plain = plaintext();
    Bytes blob = cryptobox::encrypt(_key, as_bytes(plain), _aad);
    // The serialized plaintext is wiped once encrypted; a throwing encrypt skips this wipe.
    secure_wipe(plain);
    _atomic_write(path, blob);
}

// ---- Contacts ----

Contact* DataStore::contact_slot(std::string_view short_id) {
    // Linear search; returns a pointer into contacts that is valid only until the vector next
    // changes.
    auto it = std::find_if(contacts.begin(), contacts.end(),
                           [&](const Contact& c) { return c.short_id == short_id; });
    return it == contacts.end() ? nullptr : &*it;
}

std::vector<Contact> DataStore::all_contacts() const {
    Guard guard(lock);
    std::vector<std::pair<std::string, const Contact*>> keyed;
    keyed.reserve(contacts.size());
    for (const Contact& c : contacts)
        keyed.emplace_back(text::lower(c.display_name), &c);
    // Sorted by lowercased display name; the stable sort keeps stored order between equal names.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Contact> out;
    out.reserve(keyed.size());
    // Returns copies, so callers never hold pointers into the locked data.
    for (const auto& k : keyed)
        out.push_back(*k.second);
    return out;
}

std::optional<Contact> DataStore::find_contact(std::string_view short_id) const {
    Guard guard(lock);
    for (const Contact& c : contacts)
        if (c.short_id == short_id) return c;
    return std::nullopt;
}

void DataStore::upsert_contact(const Contact& contact) {
    Guard guard(lock);
    // A matching short_id is overwritten in place and keeps its position; otherwise the contact is
    // added at the end.
    if (Contact* c = contact_slot(contact.short_id))
        *c = contact;
    else
        contacts.push_back(contact);
    save();
}

void DataStore::remove_contact(std::string_view short_id) {
    Guard guard(lock);
    // Also drops the peer's messages, pending-seen list and ephemeral flag; tombstones are left as
    // they are.
    std::erase_if(contacts, [&](const Contact& c) { return c.short_id == short_id; });
    std::erase_if(messages, [&](const ChatMessage& m) { return m.peer_id == short_id; });
    drop_pending(short_id);
    std::erase_if(ephemeral_conv, [&](const auto& e) { return e.first == short_id; });
    save();
}

// ---- Messages ----

std::vector<ChatMessage> DataStore::for_peer(std::string_view peer_id) const {
    Guard guard(lock);
    std::vector<ChatMessage> out;
    for (const ChatMessage& m : messages)
        if (m.peer_id == peer_id) out.push_back(m);
    return out;
}

std::optional<ChatMessage> DataStore::find_message(std::string_view msg_id) const {
    Guard guard(lock);
    for (const ChatMessage& m : messages)
        if (m.id == msg_id) return m;
    return std::nullopt;
}

bool DataStore::has(std::string_view peer_id, std::string_view msg_id) const {
    Guard guard(lock);
    return std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& m) {
        return m.peer_id == peer_id && m.id == msg_id;
    });
}

bool DataStore::is_tombstoned(std::string_view peer_id, std::string_view msg_id) const {
    // A tombstone is the text peer_id, "|", msg_id, built before taking the lock.
    std::string stone;
    stone.reserve(peer_id.size() + 1 + msg_id.size());
    stone.append(peer_id).append("|").append(msg_id);
    Guard guard(lock);
    return std::find(tombstones.begin(), tombstones.end(), stone) != tombstones.end();
}

void DataStore::append(const ChatMessage& message) {
    Guard guard(lock);
    messages.push_back(message);
    save();
}

void DataStore::update(std::string_view msg_id, const MessageChanges& changes) {
    Guard guard(lock);
    // Every message with this id is changed, not just the first; absent fields in changes are left
    // untouched, and save() runs even when nothing matched.
    for (ChatMessage& m : messages) {
        if (m.id != msg_id) continue;
        if (changes.peer_id) m.peer_id = *changes.peer_id;
        if (changes.direction) m.direction = *changes.direction;
        if (changes.body) m.body = *changes.body;
        if (changes.ts) m.ts = *changes.ts;
        if (changes.status) m.status = *changes.status;
        if (changes.ephemeral) m.ephemeral = *changes.ephemeral;
        if (changes.read_at) m.read_at = *changes.read_at;
        if (changes.seen_at) m.seen_at = *changes.seen_at;
        if (changes.relay) m.relay = *changes.relay;
    }
    save();
}

std::vector<ChatMessage> DataStore::queued_out() const {
    Guard guard(lock);
    std::vector<ChatMessage> out;
    for (const ChatMessage& m : messages)
        if (m.is_out() && m.status == STATUS_QUEUED) out.push_back(m);
    return out;
}

std::vector<ChatMessage> DataStore::delete_for_peer(std::string_view peer_id) {
    Guard guard(lock);
    std::vector<ChatMessage> removed;
    std::vector<ChatMessage> kept;
    kept.reserve(messages.size());
    // Messages are split in one pass, preserving order in both lists; the contact and its
    // ephemeral flag stay.
    for (ChatMessage& m : messages)
        (m.peer_id == peer_id ? removed : kept).push_back(std::move(m));
    messages = std::move(kept);
    drop_pending(peer_id);
    save();
    return removed;
}

void DataStore::wipe() {
    Guard guard(lock);
    contacts.clear();
    messages.clear();
    pending_seen.clear();
    ephemeral_conv.clear();
    tombstones.clear();
    std::error_code ec;
    // Memory is cleared and the file removed without saving; a later save() would write an empty
    // store.
    std::filesystem::remove(path, ec);  // missing or refused: nothing more to do
}

std::vector<std::string> DataStore::tombstones_copy() const {
    Guard guard(lock);
    // A copy taken under the lock, so callers can read it without holding it.
    return tombstones;
}

}  // namespace tavrune
