#pragma once
// Command-line options of tavrune-relay.
#include <optional>
#include <string>
#include <vector>

namespace tavrune::relaynode {

struct NodeOptions {
    std::string host = "127.0.0.1";
    int port = 8443;  // 0: any free port
    std::string cert;
    std::string key;
    std::string name = "tavrune-relay";
};

inline constexpr const char* USAGE =
    "usage: tavrune-relay --cert FILE --key FILE [--listen HOST:PORT] [--name TEXT]\n";

// Nothing (and a reason in error) for unknown options, missing values or a bad HOST:PORT.
[[nodiscard]] std::optional<NodeOptions> parse_options(const std::vector<std::string>& args,
                                                       std::string& error);

// https://HOST:PORT/tavrune-relay/, an IPv6 host in brackets.
[[nodiscard]] std::string served_url(const std::string& host, int port);

}  // namespace tavrune::relaynode
