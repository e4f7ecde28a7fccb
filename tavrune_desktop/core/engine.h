#pragma once
// The messaging engine: turns the user's actions into jobs on the single network worker and
// reports what happens through an event queue. Free of any interface code.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tavrune_desktop/core/data_store.h"
#include "tavrune_desktop/core/engine_events.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/records.h"
#include "tavrune_desktop/core/relayclient.h"
#include "tavrune_desktop/core/settings.h"
#include "tavrune_desktop/core/wire.h"
#include "tavrune_desktop/core/worker.h"

namespace tavrune {

// The future's value of a submitted job: its result, or absent when it failed (void jobs give
// std::monostate).
template <class R>
using JobResult = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;

inline constexpr const char* QUEUED_STATUS_TEXT =
    "Message gardé en file locale : aucun nœud joignable pour l'instant.";

class Engine {
  public:
    // The identity, the store and the settings are owned by the caller and must outlive the
    // engine.
    Engine(const Identity& me, DataStore& data, Settings& settings);
    // Shuts the worker down and waits for the job it is running, if any: no job ever runs on a
    // destroyed engine.
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Core (either thread unless noted) ----

    // Puts an event on the queue; never blocks, never fails.
    void emit(EventKind kind, EventPayload payload = {}) noexcept;

    // Interface thread: hands `job(args...)` to the worker inside the guard and returns at once.
    // The future gives the job's result, or absent when it failed. A job dropped by shutdown
    // (or submitted after it) never runs; its future is done and get() throws
    // std::future_error.
    template <class F, class... Args>
    auto submit(F&& job, Args&&... args) {
        using R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
        return _pool->submit([this, job = std::forward<F>(job),
                              ... args = std::forward<Args>(args)]() mutable -> JobResult<R> {
            return _guard([&]() -> decltype(auto) { return std::invoke(job, args...); });
        });
    }
    // Member-function jobs: submit(&Engine::poll_once), submit(&Engine::test_relay, url).
    template <class R, class... Params, class... Args>
    auto submit(R (Engine::*job)(Params...), Args&&... args) {
        return submit([this, job](auto&... a) -> R { return (this->*job)(a...); },
                      std::forward<Args>(args)...);
    }

    // Interface thread: stops the worker without waiting; queued jobs never run, the running
    // one finishes, nothing can be submitted afterwards.
    void shutdown();

    // The first four active relay urls, in list order.
    [[nodiscard]] std::vector<std::string> my_relays() const;
    // Interface thread: the own contact card.
    [[nodiscard]] std::string payload() const;
    // Worker: reachability of the configured nodes; emits "probe" and returns the state.
    std::string probe();

    // ---- Sending, delivery and receipts ----

    // Interface thread: stores a queued message and submits its delivery.
    void send(const std::string& peer_id, const std::string& text);
    // Worker: delivers every queued outgoing message, in store order.
    void flush_queue();
    // Interface thread: marks the conversation read and queues its receipts.
    void conversation_viewed(const std::string& peer_id);
    // Interface thread: deletes the conversation's read incoming ephemeral messages.
    void conversation_closed(const std::string& peer_id);
    // Worker: sends pending receipts, of one peer or (absent or empty) of all.
    void flush_pending_seen(const std::optional<std::string>& peer_id = std::nullopt);

    // ---- Polling ----

    // Worker: fetches the own mailbox from every active node; the number of envelopes fetched.
    int64_t poll_once();

    // ---- Contacts, relay testing, destruction ----

    // Interface thread: stores the confirmed card as a contact; absent for the own card.
    std::optional<Contact> add_contact(const wire::PeerPublic& peer);
    // Worker: tests a node (adding it when new) and records the outcome; the text for the user.
    std::string test_relay(const std::string& raw_url);
    // Worker: deletes a conversation and retracts what the peer has not fetched.
    DestroyReport destroy_conversation(const std::string& peer_id);

  private:
    // State of one poll, shared by its page handler calls.
    struct PollRun;

    // Runs a job; an escaping failure becomes one "error" event and an absent result.
    template <class Fn>
    auto _guard(Fn&& fn) noexcept -> JobResult<std::invoke_result_t<Fn&>> {
        using R = std::invoke_result_t<Fn&>;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                return std::monostate{};
            } else {
                return fn();
            }
        } catch (const std::exception& e) {
            _report_failure(&e);
        } catch (...) {
            _report_failure(nullptr);
        }
        return std::nullopt;
    }
    void _report_failure(const std::exception* e) noexcept;

    bool _deliver(const std::string& msg_id);
    std::optional<std::string> _deposit(const Contact& contact, const std::string& env_id,
                                        const std::string& envelope);
    bool _send_seen(const Contact& contact, const std::vector<std::string>& ids);
    std::vector<std::string> process(const std::vector<relayclient::Item>& page, PollRun& run);
    std::optional<std::string> _handle(const relayclient::Item& item, PollRun& run);
    void _record_poll_status(const std::string& url, const std::string& status);
    // Local time as "HH:MM", for the status texts of the relay list.
    [[nodiscard]] static std::string _clock_hhmm();

    // The fields. No job can run before the constructor returns, and ~Engine() waits for the
    // running job while all of them are still alive.
  public:
    const Identity& me;
    DataStore& data;
    Settings& settings;
    EventQueue events;

  private:
    std::unique_ptr<Worker> _pool;
    std::mutex _poll_lock;  // only ever tried without waiting

  public:
    // Consecutive polls in which every active node failed; written by the worker, read by the
    // interface's poll scheduling.
    std::atomic<int> poll_failures{0};
};

}  // namespace tavrune
