/*
 * Loads vectors.json once and builds identities from the raw private keys it lists. It seals and
 * opens store blobs with a key derived from the identity's private key and STORE_INFO, so tests
 * can write and read store files of the vector identities.
 */
#include "support/store_identities.h"

#include <stdexcept>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/data_store.h"
#include "tavrune_desktop/core/files.h"

namespace tavrune::test {

const json_text::Json& store_vectors() {
    // Parsed on first use only. If parsing throws, the static stays uninitialised and the next
    // call tries again.
    static const json_text::Json v = [] {
        auto parsed = json_text::parse_object(read_file(vectors_path("vectors.json")));
        if (!parsed) throw std::runtime_error("vectors.json unreadable");
        return *parsed;
    }();
    return v;
}

Identity vector_identity(const std::string& name) {
    // at() throws when the name or a field is missing.
    const auto& key = store_vectors().at("keys").at(name);
    Bytes raw = cryptobox::unhex(key.at("private_hex").get<std::string>());
    Identity id;
    id.private_key = SecureBytes::take(raw);
    id.public_key = cryptobox::public_from_private(id.private_key);
    id.short_id = cryptobox::short_id(id.public_key);
    id.fingerprint = cryptobox::fingerprint(id.public_key);
    id.display_name = name;
    return id;
}

namespace {
Bytes key_of(const Identity& identity) {
    Bytes material(identity.private_key.begin(), identity.private_key.end());
    material.insert(material.end(), STORE_INFO.begin(), STORE_INFO.end());
    // The store key is SHA-256(private key ‖ STORE_INFO), always 32 bytes whatever the input
    // length.
    return cryptobox::sha256(material);
}
}  // namespace

Bytes seal_store(const Identity& identity, std::string_view plaintext) {
    // The public key is passed to both encrypt and decrypt, so a blob opens only with the same
    // identity's keys.
    return cryptobox::encrypt(key_of(identity), as_bytes(plaintext), identity.public_key);
}

std::string open_store(const Identity& identity, ByteView blob) {
    return to_string(cryptobox::decrypt(key_of(identity), blob, identity.public_key));
}

}  // namespace tavrune::test
