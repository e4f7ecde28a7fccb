#pragma once
// The operations performed against a relay node: test, probe, deposit, retract, fetch, ack.
// Each blocks; only the network worker calls them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrune_desktop/core/bytes.h"
#include "tavrune_desktop/core/https.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune::relayclient {

// Outcome of a node test.
struct Info {
    bool ok = false;
    std::optional<std::string> name;
    std::optional<std::string> soft;
    std::string detail;
};

// One fetched envelope.
struct Item {
    std::string id;
    std::string blob_b64;
};

// One envelope to withdraw: the recipient's mailbox, its id and its retraction key (32 bytes).
struct RetractItem {
    std::string mailbox;
    std::string id;
    Bytes dk;
};

// Takes one page of envelopes, gives the ids to acknowledge.
using PageProcess = std::function<std::vector<std::string>(const std::vector<Item>&)>;

// Tests a node: ok only for a relay node of protocol version 1. Never throws.
[[nodiscard]] Info info(const std::string& url, double timeout_s = CONNECT_READ_TIMEOUT_S);
// Quick reachability check; false on the first failed request. Never throws.
[[nodiscard]] bool probe(const std::string& url, double timeout_s = PROBE_TIMEOUT_S);
// True when the node accepted the envelope. Transport failures are thrown.
[[nodiscard]] bool deposit(const std::string& url, const std::string& mailbox,
                           const std::string& env_id, const std::string& blob_b64,
                           int64_t ttl_s = relayproto::DEFAULT_TTL_S,
                           const std::optional<std::string>& retract_hash = std::nullopt);
// Withdraws the items, 64 per request; the number of envelopes the node deleted.
// Throws RelayError("retrait refusé : …") at the first refused request.
int64_t retract(const std::string& url, const std::vector<RetractItem>& items);
// Proves ownership of the own mailbox, then fetches it page by page (at most MAX_PAGES),
// handing each non-empty page to process and acknowledging the ids it returns.
// Gives the number of envelopes received.
int64_t fetch_all(const std::string& url, ByteView my_private, ByteView my_public,
                  const PageProcess& process);
// Acknowledges ids of a fetch session; the number of envelopes the node deleted.
int64_t ack(const std::string& url, const std::string& pk_b64, const std::string& session,
            const std::vector<std::string>& ids);

}  // namespace tavrune::relayclient
