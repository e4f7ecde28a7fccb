/*
 * Keeps the user's key pair in one JSON file. create makes a pair and writes the public key, the
 * passphrase-wrapped private key and the derived identifiers atomically in the ASCII identity
 * form. unlock reads that file back, unwraps the private key and checks it against the stored
 * public key before it builds an Identity. rename rewrites only the display name. Every operation
 * goes to disk through the path fixed at construction, and nothing is cached between calls.
 */
#include "tavrune_desktop/core/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/text.h"

namespace tavrune {
namespace {

using json_text::Json;

// Trims the name and falls back to DEFAULT_DISPLAY_NAME when nothing is left, so "   " becomes
// "Tavrune PC" and neither create nor rename stores an empty name.
std::string clean_name(std::string_view name) {
    std::string n = text::trim(name);
    return n.empty() ? std::string(DEFAULT_DISPLAY_NAME) : n;
}

// A member that is a non-empty text, or nothing.
std::optional<std::string> text_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    // An empty string counts as absent, so unlock falls back to the value derived from the key.
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

IdentityStore::IdentityStore(const std::string& base) : path(join_path(base, "identity.json")) {}

bool IdentityStore::exists() const {
    // Only a regular file counts. A directory, or a failing stat such as a missing file or a
    // refused permission, gives false.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Identity generate_identity(std::string_view display_name) {
    cryptobox::KeyPair pair = cryptobox::generate_keypair();
    Identity id;
    // The identifiers are derived from the public key before pair's keys are moved out just below,
    // so this order must stay.
    id.short_id = cryptobox::short_id(pair.public_key);
    id.fingerprint = cryptobox::fingerprint(pair.public_key);
    id.public_key = std::move(pair.public_key);
    id.private_key = std::move(pair.private_key);
    id.display_name = std::string(display_name);
    return id;
}

Identity IdentityStore::create(std::string_view name, std::string_view passphrase) const {
    // The name is cleaned before the pair is made, so the stored display name and the returned one
    // agree.
    Identity id = generate_identity(clean_name(name));

    Json file = Json::object();
    // Format version 1; unlock never reads "v".
    file["v"] = 1;
    file["pub"] = cryptobox::b64(id.public_key);
    file["priv_wrapped"] = cryptobox::b64(cryptobox::wrap_private_key(id.private_key, passphrase));
    file["short_id"] = id.short_id;
    file["fingerprint"] = id.fingerprint;
    file["display_name"] = id.display_name;
    _atomic_write(path, json_text::identity_form(file));
    return id;
}

std::optional<Identity> IdentityStore::unlock(std::string_view passphrase) const {
    try {
        auto file = json_text::parse_object(read_file(path));
        // A text that is not a JSON object, including one that starts with a byte-order mark, is
        // treated like a missing file.
        if (!file) return std::nullopt;
        auto pub_text = file->find("pub");
        auto wrapped_text = file->find("priv_wrapped");
        if (pub_text == file->end() || !pub_text->is_string() || wrapped_text == file->end() ||
            !wrapped_text->is_string())
            return std::nullopt;
        Bytes pub = cryptobox::b64d(pub_text->get_ref<const std::string&>());
        Bytes wrapped = cryptobox::b64d(wrapped_text->get_ref<const std::string&>());
        // Any exception from reading, decoding or unwrapping is caught below and becomes nothing.
        SecureBytes priv = cryptobox::unwrap_private_key(wrapped, passphrase);
        // The wrapped key must be the private half of the stored public key.
        if (!equal_bytes(cryptobox::public_from_private(priv), pub)) return std::nullopt;

        Identity id;
        // Stored identifiers win, and a missing or empty one is recomputed from the key. value_or
        // computes that fallback even when the member is present.
        id.short_id = text_member(*file, "short_id").value_or(cryptobox::short_id(pub));
        id.fingerprint = text_member(*file, "fingerprint").value_or(cryptobox::fingerprint(pub));
        id.public_key = std::move(pub);
        id.private_key = std::move(priv);
        id.display_name = text_member(*file, "display_name").value_or(DEFAULT_DISPLAY_NAME);
        return id;
    } catch (const std::exception&) {
        // Every fault reads the same to the caller: no identity.
        return std::nullopt;
    }
}

void IdentityStore::rename(std::string_view name) const {
    // The whole file is re-parsed as an ordered object, so every other member, including ones
    // create never writes, keeps its value and position.
    auto file = json_text::parse_object(read_file(path));
    // Unlike unlock, an unreadable file here is an error for the caller.
    if (!file) throw DecodeError("fichier d'identité illisible");
    (*file)["display_name"] = clean_name(name);
    _atomic_write(path, json_text::identity_form(*file));
}

// unlink's result is dropped, so neither a missing file nor a refused removal is reported.
void IdentityStore::delete_file() const {
    ::unlink(path.c_str());
}

}  // namespace tavrune
