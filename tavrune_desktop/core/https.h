#pragma once
// The one request function through which every exchange with a relay node passes, and the text
// that words a node's refusal.
#include <cstddef>
#include <optional>
#include <string>

#include "tavrune_desktop/core/json_text.h"

namespace tavrune::relayclient {

inline constexpr int CONNECT_READ_TIMEOUT_S = 15;
inline constexpr std::size_t MAX_RESPONSE_BYTES = 2097152;  // 2 MiB
inline constexpr int MAX_PAGES = 10;
inline constexpr int PROBE_TIMEOUT_S = 12;

// A node's answer: the HTTP status and the body when it is a JSON object (strict UTF-8, no BOM).
struct Reply {
    long status = 0;
    std::optional<json_text::Json> object;
};

// GET (no body) or POST (body as ASCII-only JSON) over https, one connection, no redirects.
// timeout_s bounds the connection, the TLS handshake and each stalled read or write.
// Throws RelayError("réponse trop grosse") above MAX_RESPONSE_BYTES, TransportError (with
// libcurl's own text) when no reply could be read. Any HTTP status is returned, not thrown.
[[nodiscard]] Reply _request(const std::string& url,
                             const std::optional<json_text::Json>& body = std::nullopt,
                             double timeout_s = CONNECT_READ_TIMEOUT_S);

// "{msg} (HTTP {code})" when the reply holds a non-empty "msg", else "HTTP {code}".
[[nodiscard]] std::string _err_text(long status, const std::optional<json_text::Json>& reply);

// The directory holding assets/ (default: the source tree the program was built from).
void set_resource_dir(std::string dir);
[[nodiscard]] std::string resource_dir();
// The supplementary CA bundle trusted on top of the system store: TAVRUNE_CA_BUNDLE when set,
// else assets/ca-bundle.pem under the resource directory when present.
[[nodiscard]] std::optional<std::string> supplementary_ca_bundle();

}  // namespace tavrune::relayclient
