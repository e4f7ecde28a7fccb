/*
 * Turns the relay's command-line arguments into NodeOptions. Each argument must be one of four
 * known flags followed by its value, and --listen is split into host and port by parse_listen.
 * Parsing fails unless both cert and key end up non-empty. served_url builds the address printed
 * to clients from the host and the bound port.
 */
#include "tavrune_desktop/relaynode/node_options.h"

#include <charconv>

namespace tavrune::relaynode {
namespace {

bool parse_listen(const std::string& text, NodeOptions& out) {
    // The last colon separates the port, so an IPv6 host such as [::1]:8443 keeps its inner
    // colons. A colon at position 0 means an empty host and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    // Brackets are stripped, so "[::1]" is stored as "::1"; served_url adds them back for any host
    // that contains a colon.
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port_text = text.substr(colon + 1);
    int port = -1;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must fill the rest of the text and lie in 0..65535. For example, "x:80a" fails
    // because from_chars stops before the 'a'. Port 0 is accepted.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
        port < 0 || port > 65535 || host.empty())
        return false;
    out.host = host;
    out.port = port;
    return true;
}

}  // namespace

std::optional<NodeOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
    NodeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt != "--listen" && opt != "--cert" && opt != "--key" && opt != "--name") {
            error = "unknown option " + opt;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = "missing value for " + opt;
            return std::nullopt;
        }
        // Pre-increment consumes the value, so the loop's ++i lands on the next flag. A repeated
        // flag overwrites its earlier value.
        const std::string& value = args[++i];
        if (opt == "--listen" && !parse_listen(value, options)) {
            error = "--listen wants HOST:PORT, got " + value;
            return std::nullopt;
        }
        if (opt == "--cert") options.cert = value;
        if (opt == "--key") options.key = value;
        if (opt == "--name") options.name = value;
    }
    if (options.cert.empty() || options.key.empty()) {
        error = "--cert and --key are required";
        return std::nullopt;
    }
    return options;
}

std::string served_url(const std::string& host, int port) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "https://" + shown + ":" + std::to_string(port) + "/tavrune-relay/";
}

}  // namespace tavrune::relaynode
