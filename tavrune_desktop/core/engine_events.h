#pragma once
// What the engine reports to the interface: the nine event kinds, their payloads, and the
// thread-safe queue that carries them.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrune {

enum class EventKind {
    contacts,   // no payload
    relays,     // no payload
    messages,   // peer short id
    incoming,   // peer short id
    probe,      // probe state
    poll,       // PollSummary
    status,     // message text
    error,      // "{kind} : {message}"
    destroyed,  // DestroyReport
};

// "contacts", "relays", ... as the interface names them.
[[nodiscard]] std::string_view kind_name(EventKind kind);

// Probe states.
inline constexpr std::string_view PROBE_REACHABLE = "reachable";
inline constexpr std::string_view PROBE_UNREACHABLE = "unreachable";
inline constexpr std::string_view PROBE_NOT_CONFIGURED = "not_configured";

// Outcome of one poll.
struct PollSummary {
    int64_t total = 0;     // envelopes fetched from the nodes whose fetch completed
    int64_t ok = 0;        // active nodes fetched successfully
    int64_t n = 0;         // active nodes polled
    int64_t failures = 0;  // consecutive polls in which every node failed, this one included

    friend bool operator==(const PollSummary&, const PollSummary&) = default;
};

// Outcome of destroying a conversation.
struct DestroyReport {
    int64_t local = 0;       // messages deleted from the store
    int64_t candidates = 0;  // outgoing messages selected for retraction
    int64_t retracted = 0;   // envelopes the nodes reported deleted
    int64_t tried = 0;       // nodes asked
    int64_t errors = 0;      // nodes whose retraction failed

    friend bool operator==(const DestroyReport&, const DestroyReport&) = default;
};

// Absent, a text (short id, probe state, status or error text), or one of the two reports.
using EventPayload = std::variant<std::monostate, std::string, PollSummary, DestroyReport>;

struct EngineEvent {
    EventKind kind = EventKind::contacts;
    EventPayload payload;

    // The text payload, or empty when the payload is not a text.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// Unbounded first-in first-out queue; any thread pushes, the interface thread pops without
// waiting.
class EventQueue {
  public:
    void push(EngineEvent event);
    // The oldest event, or nothing when the queue is empty. Never blocks.
    [[nodiscard]] std::optional<EngineEvent> try_pop();
    [[nodiscard]] bool empty() const;

  private:
    mutable std::mutex mutex_;
    std::deque<EngineEvent> queue_;
};

}  // namespace tavrune
