/*
 * Stands in for relay nodes and builds the engine under test. FakeNode gives its ScriptedServer a
 * script that sends every request, on the server's threads, into answer(). That method locks the
 * node's shared NodeState, records what arrived and replies according to the HTTP method and the
 * JSON "op" field. Tests steer a node through with() before or during a run, then read the
 * recorded deposits, retractions and acks. EngineTest builds two identities, settings and a data
 * store over one temporary directory, then an Engine bound to them; member order makes the
 * directory exist before anything uses its path.
 */
#pragma once
// A scripted relay node that plays the node side of every operation the engine uses, and a
// fixture holding one engine over a fresh data directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_server.h"
#include "support/store_temp_dir.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/json_text.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/core/wire.h"

namespace tavrune::test {

using json_text::Json;

// Builds the contact record another party would hold for id. The public key is base64-encoded,
// added_at is a fixed 1, and the default empty relay list stands for a contact that announced no
// node.
inline Contact contact_of(const Identity& id, std::vector<std::string> relays = {}) {
    Contact c;
    c.short_id = id.short_id;
    c.display_name = id.display_name;
    c.public_key_b64 = cryptobox::b64(id.public_key);
    c.fingerprint = id.fingerprint;
    c.added_at = 1;
    c.relays = std::move(relays);
    return c;
}

// Orders requests across nodes.
inline int next_sequence() {
    // One counter for the whole test binary, so numbers taken by different FakeNodes can be
    // compared to tell which retraction came first; the first call returns 1.
    static std::atomic<int> counter{0};
    return ++counter;
}

// What a node of the test keeps and how it answers; shared with the server's threads.
struct NodeState {
    std::mutex mutex;
    bool down = false;  // every request answered 503
    bool info_ok = true;
    // When a test sets this to nullopt, the info reply leaves out the "name" key entirely.
    std::optional<std::string> name = "Nœud test";
    // Deposit n (from 0) is accepted when this says so; all accepted by default.
    std::function<bool(std::size_t)> accept_deposit;
    bool refuse_retract = false;
    int challenge_delay_ms = 0;
    // Every deposit body is recorded, including those that accept_deposit refuses.
    std::vector<Json> deposits;
    std::vector<Json> retracts;
    std::vector<int> retract_sequence;  // when each retraction arrived, across nodes
    std::deque<std::pair<std::string, std::string>> mailbox;  // id, blob
    std::vector<std::string> acked;
    // Counts fetch requests, including ones that return no items.
    int pages = 0;
};

class FakeNode {
  public:
    // The script lambda holds its own shared_ptr to the state, so server threads always reach a
    // live NodeState. The request index the server passes is ignored because replies depend on the
    // state alone.
    FakeNode() : state(std::make_shared<NodeState>()) {
        server.script([s = state](const Seen& seen, std::size_t) { return answer(*s, seen); });
    }

    [[nodiscard]] std::string url() const { return server.url(); }
    // Counts every request the server saw, including GET info calls and 503 answers.
    [[nodiscard]] std::size_t requests() const { return server.seen().size(); }
    [[nodiscard]] std::vector<Json> deposits() const {
        std::lock_guard g(state->mutex);
        return state->deposits;
    }
    [[nodiscard]] std::vector<Json> retracts() const {
        std::lock_guard g(state->mutex);
        return state->retracts;
    }
    [[nodiscard]] std::vector<std::string> acked() const {
        std::lock_guard g(state->mutex);
        return state->acked;
    }
    // Runs fn under the node's mutex, so it sees state consistent with the server threads. fn must
    // not call deposits(), retracts(), acked() or put(), which take the same non-recursive mutex
    // and would deadlock.
    template <class F>
    void with(F&& fn) {
        std::lock_guard g(state->mutex);
        fn(*state);
    }
    // Appends to the back of the mailbox; fetch serves from the front, so items come back in the
    // order they were put.
    void put(const std::string& id, const std::string& blob) {
        with([&](NodeState& s) { s.mailbox.emplace_back(id, blob); });
    }

    ScriptedServer server;
    std::shared_ptr<NodeState> state;

  private:
    static Answer reply(const Json& body, int status = 200) { return {status, body.dump(), {}, 0}; }

    // The delay is passed out through a reference and set on the answer only after answer_locked
    // returns, that is after its lock_guard has released the mutex.
    static Answer answer(NodeState& s, const Seen& seen) {
        int delay = 0;
        Answer a = answer_locked(s, seen, delay);
        a.delay_ms = delay;
        return a;
    }

    // Checks run in a fixed order. A down node answers 503 to everything, GET included. Any GET is
    // an info request, answered 404 when info_ok is false. Any other request is parsed as a JSON
    // body and dispatched on "op", with 400 for an unknown op.
    static Answer answer_locked(NodeState& s, const Seen& seen, int& delay) {
        std::lock_guard g(s.mutex);
        if (s.down) return reply({{"t", "vr_err"}, {"msg", "en panne"}}, 503);
        if (seen.method == "GET") {
            if (!s.info_ok) return reply({{"t", "vr_err"}, {"msg", "inconnu"}}, 404);
            Json info = {{"t", "vr_info_ok"}, {"v", 1}};
            if (s.name) info["name"] = *s.name;
            info["soft"] = "fake";
            return reply(info);
        }
        const Json body = Json::parse(seen.body);
        const std::string op = body.value("op", "");
        if (op == "deposit") {
            const std::size_t n = s.deposits.size();
            s.deposits.push_back(body);
            // n is taken before the push, so the first deposit is 0. For example, accept_deposit =
            // [](size_t n) { return n != 1; } refuses only the second deposit, with 507.
            const bool ok = !s.accept_deposit || s.accept_deposit(n);
            return ok ? reply({{"t", "vr_ok"}}) : reply({{"t", "vr_err"}, {"msg", "plein"}}, 507);
        }
        if (op == "retract") {
            s.retracts.push_back(body);
            // The arrival number is taken before the refusal check, so refused retractions are
            // ordered too.
            s.retract_sequence.push_back(next_sequence());
            if (s.refuse_retract) return reply({{"t", "vr_err"}, {"msg", "non"}}, 403);
            // Reports as deleted as many items as the request listed, without checking them.
            return reply({{"t", "vr_ok"}, {"deleted", body["items"].size()}});
        }
        if (op == "challenge") {
            // Only the challenge reply is delayed.
            delay = s.challenge_delay_ms;
            const Bytes pk = cryptobox::b64d(body["pk"].get<std::string>());
            // The mailbox id is derived from the posted public key, while the challenge and the
            // ephemeral key are fresh on each call.
            return reply({{"t", "vr_chal"},
                          {"mbox", relayproto::mailbox_id(pk)},
                          {"chal", cryptobox::b64(cryptobox::random_bytes(32))},
                          {"epk", cryptobox::b64(cryptobox::generate_keypair().public_key)}});
        }
        if (op == "fetch") {
            ++s.pages;
            Json items = Json::array();
            // Pages hold at most 50 items. With 60 queued, the first fetch returns 50 with more
            // true and the second returns 10 with more false.
            while (!s.mailbox.empty() && items.size() < 50) {
                items.push_back(
                    {{"id", s.mailbox.front().first}, {"blob", s.mailbox.front().second}});
                s.mailbox.pop_front();
            }
            return reply({{"t", "vr_items"},
                          {"items", items},
                          {"session", "sess"},
                          {"more", !s.mailbox.empty()}});
        }
        if (op == "ack") {
            // Acknowledged ids are appended in request order, with duplicates kept.
            for (const Json& id : body["ids"])
                s.acked.push_back(id.get<std::string>());
            return reply({{"t", "vr_ok"}, {"deleted", body["ids"].size()}});
        }
        return reply({{"t", "vr_err"}}, 400);
    }
};

// A url on which nothing listens: connections are refused at once.
inline const std::string DEAD_URL = "https://127.0.0.1:9/tavrune-relay/";

class EngineTest : public ::testing::Test {
  protected:
    EngineTest()
        : me(generate_identity("Moi")),
          peer(generate_identity("Pair")),
          settings(dir.path()),
          data(dir.path(), me) {
        // Runs in the constructor body, after every member, the engine included, has been
        // constructed.
        trust_test_ca();
    }

    // Waits until every job submitted so far has run.
    void drain() {
        auto f = engine->submit([] {});
        // An ASSERT that fails here returns only from drain(); the calling test goes on.
        ASSERT_TRUE(f.wait_for(std::chrono::seconds(60)));
    }
    std::vector<EngineEvent> take_events() {
        std::vector<EngineEvent> out;
        // Pops until the queue is empty; events posted after that stay for the next call.
        while (auto e = engine->events.try_pop())
            out.push_back(std::move(*e));
        return out;
    }
    // Reduces events to their kind names so tests can compare order without payloads.
    static std::vector<std::string> kinds(const std::vector<EngineEvent>& events) {
        std::vector<std::string> out;
        for (const EngineEvent& e : events)
            out.emplace_back(kind_name(e.kind));
        return out;
    }
    void add_active(const std::string& url) {
        RelayChanges c;
        // Only validated is set; every other RelayChanges field keeps its default.
        c.validated = true;
        settings.upsert_relay(url, c);
    }
    ChatMessage incoming(const std::string& id, bool ephemeral = false, int64_t read_at = 0) {
        ChatMessage m;
        m.id = id;
        m.peer_id = peer.short_id;
        m.direction = "in";
        m.body = "salut " + id;
        // Fixed timestamp, unlike outgoing(), which stamps the current time.
        m.ts = 1000;
        m.status = STATUS_RECEIVED;
        m.ephemeral = ephemeral;
        m.read_at = read_at;
        return m;
    }
    ChatMessage outgoing(const std::string& id, const std::string& status,
                         const std::string& relay = "", int64_t seen_at = 0,
                         bool ephemeral = false) {
        ChatMessage m;
        m.id = id;
        m.peer_id = peer.short_id;
        m.direction = "out";
        m.body = "envoi " + id;
        // Stamped now, so the message counts as fresh unless a test backdates ts.
        m.ts = now_ms();
        m.status = status;
        m.ephemeral = ephemeral;
        m.seen_at = seen_at;
        m.relay = relay;
        return m;
    }
    // What the peer reads in an envelope the engine deposited for it.
    std::optional<wire::Opened> open_as_peer(const Json& deposit) const {
        // Opens the envelope as the peer would, knowing only the fixture's own identity as a
        // contact.
        const Contact mine = contact_of(me);
        return wire::open_envelope(peer.private_key, peer.short_id, std::span(&mine, 1),
                                   deposit["blob"].get<std::string>());
    }

    StoreTempDir dir;
    Identity me;
    Identity peer;
    Settings settings;
    DataStore data;
    // Built from data and settings and declared after them, so it is constructed after them and
    // destroyed before them.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(me, data, settings);
};

}  // namespace tavrune::test
