/*
 * Wraps the user's engine around one network worker: the constructor starts it, and the destructor
 * joins it before any other field dies. Failures inside jobs become "error" events through
 * _report_failure and emit, and emit drops an event rather than throw. The own contact card is
 * built from my_relays, and probe turns the enabled relays into one reachability state that it
 * both emits and returns.
 */
#include "tavrune_desktop/core/engine.h"

#include <ctime>

#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune {

Engine::Engine(const Identity& me_, DataStore& data_, Settings& settings_)
    : me(me_), data(data_), settings(settings_), _pool(std::make_unique<Worker>("tavrune-net")) {}

Engine::~Engine() {
    // Joins the worker now, while every field its running job may use is still alive.
    _pool.reset();
}

// This is noexcept because _guard's failure path calls it from inside a catch block, where a
// second exception could not be handled.
void Engine::emit(EventKind kind, EventPayload payload) noexcept {
    try {
        events.push(EngineEvent{kind, std::move(payload)});
    } catch (...) {
        // Out of memory: the event is lost, the caller goes on.
    }
}

void Engine::shutdown() {
    _pool->shutdown();
}

void Engine::_report_failure(const std::exception* e) noexcept {
    try {
        // An exception not derived from std::exception arrives as null and is reported as
        // "Exception" with an empty message.
        std::string kind = e != nullptr ? error_kind(*e) : "Exception";
        std::string message = e != nullptr ? e->what() : "";
        emit(EventKind::error, kind + " : " + message);
    } catch (...) {
        emit(EventKind::error, std::string("Exception : "));
    }
}

std::vector<std::string> Engine::my_relays() const {
    std::vector<std::string> urls = settings.active_relays();
    // With six active relays, only the first four in list order are kept.
    if (urls.size() > relayproto::MAX_RELAYS_PER_CONTACT) {
        urls.resize(relayproto::MAX_RELAYS_PER_CONTACT);
    }
    return urls;
}

std::string Engine::payload() const {
    const std::vector<std::string> relays = my_relays();
    return wire::pairing_payload(me.short_id, me.display_name, me.public_key, relays);
}

std::string Engine::probe() {
    // Validated nodes first, then the others, each group in list order; disabled ones dropped.
    std::vector<std::string> urls;
    const std::vector<RelayEntry> entries = settings.relays();
    // These are two passes over the same list. For entries A (not validated), B (validated) and C
    // (validated), the order is B, C, A.
    for (const bool validated : {true, false}) {
        for (const RelayEntry& entry : entries) {
            if (entry.validated == validated && entry.enabled) urls.push_back(entry.url);
        }
    }
    std::string state(PROBE_NOT_CONFIGURED);
    if (!urls.empty()) {
        state = PROBE_UNREACHABLE;
        for (const std::string& url : urls) {
            // The loop stops at the first relay that answers, so the state is "unreachable" only
            // when every url fails.
            if (relayclient::probe(url)) {
                state = PROBE_REACHABLE;
                break;
            }
        }
    }
    emit(EventKind::probe, state);
    return state;
}

std::string Engine::_clock_hhmm() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Eight bytes hold "HH:MM" plus its terminator.
    char text[8] = {};
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

}  // namespace tavrune
