// Envelope sealing and opening, and message ids.
#include <array>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/text.h"
#include "tavrune_desktop/core/wire.h"

namespace tavrune::wire {
namespace {

using json_text::Json;

Bytes joined(std::string_view from_id, std::string_view to_id, std::string_view suffix) {
    Bytes out;
    out.reserve(from_id.size() + to_id.size() + suffix.size() + 1);
    out.insert(out.end(), from_id.begin(), from_id.end());
    out.push_back('|');
    out.insert(out.end(), to_id.begin(), to_id.end());
    out.insert(out.end(), suffix.begin(), suffix.end());
    return out;
}

std::optional<Bytes> try_decrypt(ByteView key, ByteView blob, ByteView aad) {
    try {
        return cryptobox::decrypt(key, blob, aad);
    } catch (const CryptoError&) {
        return std::nullopt;
    }
}

// JSON truthiness: false, null, 0, "" and empty containers are false.
bool truth(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return false;
    }
}

// The sealed form belongs to this contact once it authenticates: unreadable content is
// "unknown", never a reason to try the next contact.
Opened read_sealed(const std::string& peer_id, const Bytes& plain) {
    Opened out;
    out.peer_id = peer_id;
    out.kind = KIND_UNKNOWN;
    const std::string_view bytes(reinterpret_cast<const char*>(plain.data()), plain.size());
    if (!text::is_valid_utf8(bytes)) return out;
    auto value = json_text::parse_object(bytes);
    if (!value) return out;
    auto k = value->find("k");
    if (k == value->end() || !k->is_string()) return out;
    const auto& kind = k->get_ref<const std::string&>();
    if (kind == KIND_MSG) {
        out.kind = KIND_MSG;
        if (auto b = value->find("b"); b != value->end() && !b->is_null()) {
            auto body = text_of(*b);
            out.body = body ? std::move(*body) : compact_json(*b);
        }
        if (auto eph = value->find("eph"); eph != value->end()) out.ephemeral = truth(*eph);
        return out;
    }
    if (kind == KIND_SEEN) {
        out.kind = KIND_SEEN;
        auto ids = value->find("ids");
        if (ids == value->end() || !ids->is_array()) return out;
        // The cut comes before blank entries are dropped.
        std::size_t taken = 0;
        for (const auto& entry : *ids) {
            if (taken++ == MAX_SEEN_IDS_READ) break;
            auto id = text_of(entry);
            if (!id || text::trim(*id).empty()) continue;
            out.ids.push_back(std::move(*id));
        }
        return out;
    }
    return out;
}

// Both forms under one contact's key; nothing when neither authenticates.
std::optional<Opened> open_with_key(ByteView key, const std::string& peer_id,
                                    std::string_view my_id, ByteView blob) {
    if (auto plain = try_decrypt(key, blob, aad_text(peer_id, my_id))) {
        Opened out;
        out.peer_id = peer_id;
        out.kind = KIND_MSG;
        out.body = text::decode_utf8(to_string(*plain));
        return out;
    }
    auto plain = try_decrypt(key, blob, aad_sealed(peer_id, my_id));
    if (!plain) return std::nullopt;
    return read_sealed(peer_id, *plain);
}

std::optional<Bytes> decode_envelope(std::string_view blob_b64) {
    try {
        return cryptobox::b64d(blob_b64);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<SecureBytes> contact_key(ByteView my_priv, const Contact& contact) {
    try {
        return cryptobox::shared_secret(my_priv, cryptobox::b64d(contact.public_key_b64));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::string seal(ByteView my_priv, ByteView peer_pub, std::string_view plaintext, ByteView aad) {
    const SecureBytes key = cryptobox::shared_secret(my_priv, peer_pub);
    return cryptobox::b64(cryptobox::encrypt(key, as_bytes(plaintext), aad));
}

}  // namespace

Bytes aad_text(std::string_view from_id, std::string_view to_id) {
    return joined(from_id, to_id, "");
}

Bytes aad_sealed(std::string_view from_id, std::string_view to_id) {
    return joined(from_id, to_id, "|v2");
}

std::string new_id() {
    Bytes u = cryptobox::random_bytes(16);
    u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
    u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string h = cryptobox::hex(u);
    const std::string uuid = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
                             h.substr(16, 4) + "-" + h.substr(20);
    return uuid.substr(0, 12);
}

std::string seal_message(ByteView my_priv, std::string_view my_id, ByteView peer_pub,
                         std::string_view peer_id, std::string_view body, bool ephemeral) {
    if (!ephemeral) return seal(my_priv, peer_pub, body, aad_text(my_id, peer_id));
    Json sealed = Json::object();
    sealed["k"] = KIND_MSG;
    sealed["b"] = body;
    sealed["eph"] = true;
    return seal(my_priv, peer_pub, compact_json(sealed), aad_sealed(my_id, peer_id));
}

std::string seal_seen(ByteView my_priv, std::string_view my_id, ByteView peer_pub,
                      std::string_view peer_id, std::span<const std::string> ids) {
    Json sealed = Json::object();
    sealed["k"] = KIND_SEEN;
    sealed["ids"] = Json::array();
    for (const auto& id : ids)
        sealed["ids"].push_back(id);
    return seal(my_priv, peer_pub, compact_json(sealed), aad_sealed(my_id, peer_id));
}

std::optional<Opened> open_envelope(ByteView my_priv, std::string_view my_id,
                                    std::span<const Contact> contacts, std::string_view blob_b64) {
    const auto blob = decode_envelope(blob_b64);
    if (!blob) return std::nullopt;
    for (const auto& contact : contacts) {
        const auto key = contact_key(my_priv, contact);
        if (!key) continue;
        if (auto opened = open_with_key(*key, contact.short_id, my_id, *blob)) return opened;
    }
    return std::nullopt;
}

std::vector<ContactKey> conversation_keys(ByteView my_priv, std::span<const Contact> contacts) {
    std::vector<ContactKey> keys;
    keys.reserve(contacts.size());
    for (const auto& contact : contacts)
        keys.push_back({contact.short_id, contact_key(my_priv, contact)});
    return keys;
}

std::optional<Opened> open_envelope_with_keys(std::string_view my_id,
                                              std::span<const ContactKey> keys,
                                              std::string_view blob_b64) {
    const auto blob = decode_envelope(blob_b64);
    if (!blob) return std::nullopt;
    for (const auto& entry : keys) {
        if (!entry.key) continue;
        if (auto opened = open_with_key(*entry.key, entry.short_id, my_id, *blob)) return opened;
    }
    return std::nullopt;
}

}  // namespace tavrune::wire
