#pragma once
// What the node keeps, and for how long: everything it stores from strangers is bounded.
#include <cstddef>
#include <cstdint>

namespace tavrune::relaynode {

struct NodeLimits {
    std::size_t max_request_bytes = 256 * 1024;
    std::size_t max_blob_chars = 96 * 1024;
    std::size_t max_envelopes_per_mailbox = 1000;
    std::size_t max_total_blob_bytes = 256u * 1024 * 1024;
    int64_t max_ttl_s = 7 * 24 * 3600;
    // A page stays well under the 2 MiB a client reads.
    std::size_t max_page_bytes = 1536 * 1024;
    int max_page_items = 100;
    std::size_t max_ack_ids = 1000;
    std::size_t max_challenges = 10000;
    int64_t challenge_life_ms = 120 * 1000;
    std::size_t max_sessions = 10000;
    int64_t session_life_ms = 600 * 1000;
};

}  // namespace tavrune::relaynode
