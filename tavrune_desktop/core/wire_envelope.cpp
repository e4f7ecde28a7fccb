// Envelope sealing and opening, and message ids.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/text.h"
#include "tavrune_desktop/core/wire.h"

namespace tavrune::wire {
namespace {

using json_text::Json;

// Gives the sender id, a '|', the recipient id, then the suffix. For example "ab", "cd" gives
// "ab|cd", and with "|v2" it gives "ab|cd|v2". The sender comes first, so a seal with (my_id,
// peer_id) is opened with (peer_id, my_id). The reserve counts the one separator.
Bytes joined(std::string_view from_id, std::string_view to_id, std::string_view suffix) {
    Bytes out;
    out.reserve(from_id.size() + to_id.size() + suffix.size() + 1);
    out.insert(out.end(), from_id.begin(), from_id.end());
    out.push_back('|');
    out.insert(out.end(), to_id.begin(), to_id.end());
    out.insert(out.end(), suffix.begin(), suffix.end());
    return out;
}

// Tries one envelope under many keys with one cipher context and without exceptions: an
// envelope may fail twice per contact before it opens, and a fresh context or a throw per
// attempt would cost more than the decryption itself. Same blob layout as cryptobox::decrypt.
class BlobOpener {
  public:
    // The context can be null if allocation fails, and usable() then refuses every key. blob_ is
    // only a view, so the decoded blob must outlive the opener.
    explicit BlobOpener(ByteView blob) : blob_(blob), ctx_(EVP_CIPHER_CTX_new()) {}
    BlobOpener(const BlobOpener&) = delete;
    BlobOpener& operator=(const BlobOpener&) = delete;
    // Wipes any plaintext left behind by a failed open.
    ~BlobOpener() { secure_wipe(plain_); }

    // Prepares the key schedule for the following attempts.
    bool use_key(ByteView key) {
        // Resets the context to AES-256-GCM with the nonce length, then sets the key without an
        // IV; open() supplies the IV on each attempt. A wrong key length or an unusable blob
        // leaves key_ready_ false, so open() gives nothing until a later use_key succeeds.
        key_ready_ =
            usable() && key.size() == cryptobox::KEY_LEN &&
            EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN,
                                static_cast<int>(cryptobox::NONCE_LEN), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nullptr) == 1;
        return key_ready_;
    }

    // The plaintext under the current key, or nothing when the blob does not authenticate.
    std::optional<Bytes> open(ByteView aad) {
        if (!key_ready_) return std::nullopt;
        // The blob is laid out as nonce, ciphertext, tag. key_ready_ implies usable(), so the size
        // is at least NONCE_LEN + TAG_LEN and this subtraction cannot wrap.
        const std::size_t text_len = blob_.size() - cryptobox::NONCE_LEN - cryptobox::TAG_LEN;
        const uint8_t* text = blob_.data() + cryptobox::NONCE_LEN;
        // The tag buffer is not const in OpenSSL's interface.
        std::array<uint8_t, cryptobox::TAG_LEN> tag{};
        std::copy_n(text + text_len, tag.size(), tag.begin());
        plain_.resize(text_len);
        int len = 0;
        // The IV is set again from the blob's first bytes on every attempt, so one key can be
        // tried under two AADs in a row. The AAD goes in with a null output buffer. Empty AAD or
        // empty text steps are skipped. The final step checks the tag.
        bool ok = EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, blob_.data()) == 1 &&
                  (aad.empty() || EVP_DecryptUpdate(ctx_.get(), nullptr, &len, aad.data(),
                                                    static_cast<int>(aad.size())) == 1) &&
                  (text_len == 0 || EVP_DecryptUpdate(ctx_.get(), plain_.data(), &len, text,
                                                      static_cast<int>(text_len)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG,
                                      static_cast<int>(tag.size()), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx_.get(), plain_.data() + text_len, &len) == 1;
        if (!ok) {
            secure_wipe(plain_);
            return std::nullopt;
        }
        // Moving out leaves plain_ emptied; the next open resizes it again.
        return std::move(plain_);
    }

  private:
    // Too short to hold a nonce and a tag, or too long for the cipher's interface.
    bool usable() const {
        // The upper bound exists because the lengths are passed to OpenSSL as int.
        return ctx_ && blob_.size() >= cryptobox::NONCE_LEN + cryptobox::TAG_LEN &&
               blob_.size() <= static_cast<std::size_t>(INT_MAX);
    }

    struct CtxFree {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    ByteView blob_;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
    Bytes plain_;
    bool key_ready_ = false;
};

// JSON truthiness: false, null, 0, "" and empty containers are false.
bool truth(const Json& v) {
    // Types not listed, such as binary or discarded values, count as false.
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
    // The result starts as KIND_UNKNOWN. Every early return keeps that kind but still names the
    // peer.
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
        // A "b" that is not text or a scalar shows as empty: writing a peer's nested value
        // back out would recurse as deep as the peer chose.
        if (auto b = value->find("b"); b != value->end()) out.body = text_of(*b).value_or("");
        // truth() decides, so "eph": 1 is ephemeral, and so is the string "false", because it is
        // not empty.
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
            // Ids that are blank after trimming are dropped. The ids that are kept are stored
            // untrimmed.
            if (!id || text::trim(*id).empty()) continue;
            out.ids.push_back(std::move(*id));
        }
        return out;
    }
    return out;
}

// Both forms under one contact's key; nothing when neither authenticates.
std::optional<Opened> open_with_key(BlobOpener& opener, ByteView key, const std::string& peer_id,
                                    std::string_view my_id) {
    // The plain text form is tried before the sealed form. Both use the peer as sender, matching
    // the sender's own (my_id, peer_id) order.
    if (!opener.use_key(key)) return std::nullopt;
    if (auto plain = opener.open(aad_text(peer_id, my_id))) {
        Opened out;
        out.peer_id = peer_id;
        out.kind = KIND_MSG;
        // The plain form carries only a body, so it is always a message, and its ephemeral flag is
        // never set here.
        out.body = text::decode_utf8(to_string(*plain));
        return out;
    }
    // The same key is tried again under the "|v2" AAD; the opener resets the IV for this second
    // try.
    auto plain = opener.open(aad_sealed(peer_id, my_id));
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

// A contact whose stored key does not decode, or that shared_secret rejects, gives nothing.
// Callers then skip that contact instead of failing.
std::optional<SecureBytes> contact_key(ByteView my_priv, const Contact& contact) {
    try {
        return cryptobox::shared_secret(my_priv, cryptobox::b64d(contact.public_key_b64));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The shared key is derived again on every call and held in SecureBytes.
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

// Sets the UUID version and variant bits, formats the UUID, then keeps only its first 12
// characters: 8 hex digits, a hyphen and 3 more. The version and variant bits fall past that cut.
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
    // Ordinary messages are sealed as the raw body under the plain AAD. Ephemeral ones are wrapped
    // in JSON under the "|v2" AAD. The receiver tells the two forms apart by which AAD
    // authenticates.
    if (!ephemeral) return seal(my_priv, peer_pub, body, aad_text(my_id, peer_id));
    Json sealed = Json::object();
    sealed["k"] = KIND_MSG;
    sealed["b"] = body;
    sealed["eph"] = true;
    return seal(my_priv, peer_pub, compact_json(sealed), aad_sealed(my_id, peer_id));
}

// The ids are not capped here. The reader looks at no more than MAX_SEEN_IDS_READ entries.
std::string seal_seen(ByteView my_priv, std::string_view my_id, ByteView peer_pub,
                      std::string_view peer_id, std::span<const std::string> ids) {
    Json sealed = Json::object();
    sealed["k"] = KIND_SEEN;
    sealed["ids"] = Json::array();
    for (const auto& id : ids)
        sealed["ids"].push_back(id);
    return seal(my_priv, peer_pub, compact_json(sealed), aad_sealed(my_id, peer_id));
}

// Contacts are tried in the order given, and the first key that authenticates decides the sender.
// A key is derived for each contact on every call.
std::optional<Opened> open_envelope(ByteView my_priv, std::string_view my_id,
                                    std::span<const Contact> contacts, std::string_view blob_b64) {
    const auto blob = decode_envelope(blob_b64);
    if (!blob) return std::nullopt;
    BlobOpener opener(*blob);
    for (const auto& contact : contacts) {
        const auto key = contact_key(my_priv, contact);
        if (!key) continue;
        if (auto opened = open_with_key(opener, *key, contact.short_id, my_id)) return opened;
    }
    return std::nullopt;
}

// Entries whose key failed are kept with an empty key, so the list stays aligned with contacts and
// open_envelope_with_keys skips them.
std::vector<ContactKey> conversation_keys(ByteView my_priv, std::span<const Contact> contacts) {
    std::vector<ContactKey> keys;
    keys.reserve(contacts.size());
    for (const auto& contact : contacts)
        keys.push_back({contact.short_id, contact_key(my_priv, contact)});
    return keys;
}

// Works like open_envelope but reuses keys derived earlier, so repeated opens skip the key
// agreement.
std::optional<Opened> open_envelope_with_keys(std::string_view my_id,
                                              std::span<const ContactKey> keys,
                                              std::string_view blob_b64) {
    const auto blob = decode_envelope(blob_b64);
    if (!blob) return std::nullopt;
    BlobOpener opener(*blob);
    for (const auto& entry : keys) {
        if (!entry.key) continue;
        if (auto opened = open_with_key(opener, *entry.key, entry.short_id, my_id)) return opened;
    }
    return std::nullopt;
}

}  // namespace tavrune::wire
