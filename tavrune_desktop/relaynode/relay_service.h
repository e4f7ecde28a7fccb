#pragma once
// The node's side of every relay operation: a request in, a status and JSON reply out.
// Thread-safe: one lock around the state, requests are short.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/relaynode/auth_sessions.h"
#include "tavrune_desktop/relaynode/mailbox_store.h"
#include "tavrune_desktop/relaynode/node_limits.h"

namespace tavrune::relaynode {

struct NodeReply {
    int status = 200;
    json_text::Json body;
};

// The refusal every client reads: {"t":"vr_err","msg":...}.
[[nodiscard]] NodeReply refusal(int status, std::string msg);

class RelayService {
  public:
    using Clock = std::function<int64_t()>;

    explicit RelayService(std::string name, NodeLimits limits = {}, Clock clock = {});

    // GET of the node's address: the information reply for no op or "info".
    [[nodiscard]] NodeReply get(const std::optional<std::string>& op);
    // POST of a JSON object whose "op" names the operation.
    [[nodiscard]] NodeReply post(std::string_view body);

    [[nodiscard]] const NodeLimits& limits() const { return limits_; }

  private:
    NodeReply deposit(const json_text::Json& req, int64_t now);
    NodeReply retract(const json_text::Json& req);
    NodeReply challenge(const json_text::Json& req, int64_t now);
    NodeReply fetch(const json_text::Json& req, int64_t now);
    NodeReply ack(const json_text::Json& req, int64_t now);
    NodeReply page(Session& session, const std::string& session_id, int max, int64_t now);

    const std::string name_;
    const NodeLimits limits_;
    const Clock clock_;
    std::mutex mutex_;
    MailboxStore store_;
    AuthSessions auth_;
    int64_t last_purge_ms_ = 0;
};

}  // namespace tavrune::relaynode
