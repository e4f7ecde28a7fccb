#pragma once
// The user's identity: the unlocked record and the file that keeps it wrapped.
#include <optional>
#include <string>
#include <string_view>

#include "tavrune_desktop/core/bytes.h"

namespace tavrune {

inline constexpr const char* DEFAULT_DISPLAY_NAME = "Tavrune PC";

// The unlocked identity, held in memory until the program ends. Move-only: the private key
// lives in a wiping buffer and is never copied by accident.
struct Identity {
    std::string short_id;
    std::string fingerprint;
    Bytes public_key;
    SecureBytes private_key;
    std::string display_name;
};

// A fresh key pair with its identifiers, held in memory only.
[[nodiscard]] Identity generate_identity(std::string_view display_name);

// Creates, unlocks, renames and deletes "identity.json" in the data directory.
class IdentityStore {
  public:
    explicit IdentityStore(const std::string& base);

    [[nodiscard]] bool exists() const;
    // A new key pair wrapped under the passphrase, written atomically. Throws on failure.
    [[nodiscard]] Identity create(std::string_view name, std::string_view passphrase) const;
    // Nothing when the file is missing or unusable or the passphrase is wrong.
    [[nodiscard]] std::optional<Identity> unlock(std::string_view passphrase) const;
    // Changes the display name in the file, keeping every other member. Throws on failure.
    void rename(std::string_view name) const;
    // Removes the file; failures are ignored.
    void delete_file() const;

    const std::string path;
};

}  // namespace tavrune
