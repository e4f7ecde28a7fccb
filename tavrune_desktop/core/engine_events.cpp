/*
 * Implements the event names and the first-in first-out queue declared in the header. Engine
 * threads push events and the interface thread drains them with try_pop. Every queue operation
 * takes the same mutex.
 */
#include "tavrune_desktop/core/engine_events.h"

#include <utility>

namespace tavrune {

std::string_view kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::contacts:
            return "contacts";
        case EventKind::relays:
            return "relays";
        case EventKind::messages:
            return "messages";
        case EventKind::incoming:
            return "incoming";
        case EventKind::probe:
            return "probe";
        case EventKind::poll:
            return "poll";
        case EventKind::status:
            return "status";
        case EventKind::error:
            return "error";
        case EventKind::destroyed:
            return "destroyed";
    }
    // Reached only for a value outside the listed enumerators, and then yields an empty name.
    return "";
}

std::string EngineEvent::text() const {
    // Returns a copy of the string payload. A monostate, PollSummary or DestroyReport payload
    // gives an empty string.
    if (const auto* s = std::get_if<std::string>(&payload)) return *s;
    return {};
}

void EventQueue::push(EngineEvent event) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(event));
}

std::optional<EngineEvent> EventQueue::try_pop() {
    std::lock_guard guard(mutex_);
    if (queue_.empty()) return std::nullopt;
    // The front is moved out and popped under one lock, so a concurrent push or pop cannot take
    // the same event.
    EngineEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool EventQueue::empty() const {
    std::lock_guard guard(mutex_);
    return queue_.empty();
}

}  // namespace tavrune
