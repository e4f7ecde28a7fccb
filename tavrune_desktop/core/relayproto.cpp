/*
 * Implements the relay protocol's local computations. It builds mailbox ids and authentication
 * proofs as SHA-256 and HMAC-SHA-256 over fixed labels, and derives retraction keys per mailbox
 * and envelope from the private key. It also reduces a typed relay address to one https form:
 * normalize_url trims the text, splits it with split_url, then checks user information, host, port
 * and path in turn, and info_urls builds on that form. Hash inputs and derived keys are wiped with
 * secure_wipe once used.
 */
#include "tavrune_desktop/core/relayproto.h"

#include <arpa/inet.h>

#include <algorithm>

#include "tavrune_config.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/text.h"

namespace tavrune::relayproto {

// Settings compares a url with this exact string to label a new entry with SUGGESTED_QVL_LABEL
// instead of the url.
const std::string SUGGESTED_QVL_URL =
    std::string("https://") + TAVRUNE_SUGGESTED_RELAY_HOST + "/tavrune-relay/";
const std::string SUGGESTED_QVL_LABEL =
    std::string("Nœud volontaire QVL (") + TAVRUNE_SUGGESTED_RELAY_HOST + ")";

namespace {

constexpr std::string_view AUTH_KEY_LABEL = "tavrune-vr-v1";
constexpr std::string_view AUTH_PREFIX = "tavrune-vr-auth-v1|";
constexpr std::string_view RETRACT_LABEL = "tavrune-vr-retract-v1";
constexpr std::size_t MAX_URL_CHARS = 300;

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The pieces of an address by the generic syntax (RFC 3986, Appendix B).
struct UrlParts {
    std::string scheme;
    bool has_authority = false;
    std::string authority;
    std::string path;
};

// Appendix B of RFC 3986: ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
UrlParts split_url(std::string_view url) {
    UrlParts parts;
    if (const auto colon = url.find_first_of(":/?#");
        colon != std::string_view::npos && colon > 0 && url[colon] == ':') {
        parts.scheme = std::string(url.substr(0, colon));
        url.remove_prefix(colon + 1);
    }
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        const auto end = std::min(url.find_first_of("/?#"), url.size());
        parts.has_authority = true;
        parts.authority = std::string(url.substr(0, end));
        url.remove_prefix(end);
    }
    parts.path = std::string(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
    return parts;
}

bool is_ipv6(const std::string& host) {
    in6_addr addr{};
    return ::inet_pton(AF_INET6, host.c_str(), &addr) == 1;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string mailbox_id(ByteView public_key) {
    return cryptobox::hex(cryptobox::sha256(public_key));
}

Bytes auth_proof(ByteView shared, ByteView chal, std::string_view mbox) {
    // The HMAC key input and then the key itself are wiped after use, so only the proof leaves.
    Bytes key_input = concat(shared, as_bytes(AUTH_KEY_LABEL));
    Bytes key = cryptobox::sha256(key_input);
    secure_wipe(key_input);
    Bytes message = concat(as_bytes(AUTH_PREFIX), chal);
    message.insert(message.end(), mbox.begin(), mbox.end());
    Bytes proof = cryptobox::hmac_sha256(key, message);
    secure_wipe(key);
    return proof;
}

Bytes proof_for(ByteView my_private, ByteView relay_ephemeral_public, ByteView chal,
                std::string_view mbox) {
    SecureBytes shared = cryptobox::x25519_raw(my_private, relay_ephemeral_public);
    return auth_proof(shared, chal, mbox);
}

SecureBytes retract_key(ByteView my_private, std::string_view mbox, std::string_view env_id) {
    // Checked before hashing, so a non-ASCII id throws DecodeError before any key is derived from
    // the private key.
    if (!is_ascii(env_id) || !is_ascii(mbox))
        throw DecodeError("identifiant d'enveloppe non ASCII");
    Bytes key_input = concat(my_private, as_bytes(RETRACT_LABEL));
    Bytes k = cryptobox::sha256(key_input);
    secure_wipe(key_input);
    std::string message = std::string(mbox) + "|" + std::string(env_id);
    Bytes dk = cryptobox::hmac_sha256(k, as_bytes(message));
    secure_wipe(k);
    return SecureBytes::take(dk);
}

std::string retract_hash(ByteView dk) {
    return cryptobox::hex(cryptobox::sha256(dk));
}

bool is_valid_envelope_id(std::optional<std::string_view> env_id) {
    if (!env_id || env_id->empty() || env_id->size() > 64) return false;
    for (char c : *env_id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> normalize_url(std::optional<std::string_view> raw) {
    const std::string trimmed = text::trim(raw.value_or(std::string_view()));
    // text::length counts code points, so the limit is 300 characters, not 300 bytes.
    if (trimmed.empty() || text::length(trimmed) > MAX_URL_CHARS) return std::nullopt;
    // Text without "://" is taken as a bare host; any other scheme is kept here and refused below.
    std::string url = trimmed.find("://") != std::string::npos ? trimmed : "https://" + trimmed;
    // No query and no fragment, not even empty ones.
    if (url.find_first_of("?#") != std::string::npos) return std::nullopt;
    std::erase_if(url, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });

    const UrlParts parts = split_url(url);
    if (ascii_lower(parts.scheme) != "https" || !parts.has_authority) return std::nullopt;

    // Authority: [userinfo@]host[:port], the user information ending at the last "@".
    std::string hostport = parts.authority;
    if (const auto at = hostport.rfind('@'); at != std::string::npos) {
        // Only an empty user name and password ("@" or ":@") are accepted, and dropped.
        const std::string userinfo = hostport.substr(0, at);
        if (!userinfo.empty() && userinfo != ":") return std::nullopt;
        hostport.erase(0, at + 1);
    }
    const bool has_open = hostport.find('[') != std::string::npos;
    const bool has_close = hostport.find(']') != std::string::npos;
    // Brackets must come in pairs, and the text between them must parse as IPv6 through inet_pton.
    if (has_open != has_close) return std::nullopt;

    std::string host;
    std::string port;
    if (has_open) {
        const auto open = hostport.find('[');
        const auto close = hostport.find(']', open);
        if (close == std::string::npos) return std::nullopt;
        host = hostport.substr(open + 1, close - open - 1);
        if (!is_ipv6(host)) return std::nullopt;
        const std::string after = hostport.substr(close + 1);
        if (const auto colon = after.find(':'); colon != std::string::npos)
            port = after.substr(colon + 1);
    } else {
        // The first colon splits host from port, so an unbracketed IPv6 address leaves non-digits
        // in the port and is refused.
        const auto colon = hostport.find(':');
        host = hostport.substr(0, colon);
        if (colon != std::string::npos) port = hostport.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;

    std::string port_part;
    // "h:" adds no port. The range is checked after each digit, so a long digit run stops as soon
    // as it passes 65535, without overflow; to_string drops leading zeros and 443 is omitted, so
    // "h:0443" and "h" give the same address.
    if (!port.empty()) {
        long value = 0;  // leading zeros are allowed
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 65535) return std::nullopt;
        }
        if (value != 443) port_part = ":" + std::to_string(value);
    }

    // Full Unicode lower-casing; only an IPv6 literal can still hold a colon here, and it gets its
    // brackets back.
    host = text::lower(host);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";

    std::string path = parts.path.empty() ? "/" : parts.path;
    if (!path.ends_with('/') && !path.ends_with(".php")) path += '/';
    return "https://" + host + port_part + path;
}

std::vector<std::string> info_urls(const std::string& url) {
    if (url.find('?') != std::string::npos) return {url};
    return {url + "?op=info", url};
}

}  // namespace tavrune::relayproto
