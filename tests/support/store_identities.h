#pragma once
// Identities of the shared vectors ("alice", "bob"), built from their raw private keys.
#include <string>
#include <string_view>

#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/json_text.h"

namespace tavrune::test {

// The whole of vectors.json.
[[nodiscard]] const json_text::Json& store_vectors();
// The unlocked identity of a key of vectors.json.
[[nodiscard]] Identity vector_identity(const std::string& name);

// The store file of an identity: the plaintext sealed the store's way, and opened again.
[[nodiscard]] Bytes seal_store(const Identity& identity, std::string_view plaintext);
[[nodiscard]] std::string open_store(const Identity& identity, ByteView blob);

}  // namespace tavrune::test
