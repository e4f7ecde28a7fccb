// Two users, each with an engine over their own data directory, talking through one real
// tavrune-relay process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/relay_process.h"
#include "support/store_temp_dir.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;
using namespace std::chrono_literals;

namespace {

// One user: identity, data directory, settings, store and engine.
struct User {
    // Members are built in declaration order, not in this list's order: dir first, then me,
    // settings, data and finally engine, so the directory exists before the settings and store use
    // its path.
    explicit User(const std::string& name)
        : me(generate_identity(name)), settings(dir.path()), data(dir.path(), me) {}

    // Submits a job to the engine and waits up to 60 seconds; a timeout is recorded as a failure,
    // but get then still blocks.
    template <class... A>
    auto run(A&&... job) {
        auto f = engine->submit(std::forward<A>(job)...);
        EXPECT_TRUE(f.wait_for(60s));
        return f.get();
    }
    // An empty result from poll_once becomes -1, so a failed poll never matches an expected count.
    int64_t poll() { return run(&Engine::poll_once).value_or(-1); }
    // Drains every pending event, so later checks see only newer ones.
    std::vector<EngineEvent> events() {
        std::vector<EngineEvent> out;
        while (auto e = engine->events.try_pop())
            out.push_back(std::move(*e));
        return out;
    }
    // Consumes all pending events while scanning, even past a match; an empty text matches any
    // event of that kind.
    bool saw(EventKind kind, const std::string& text = "") {
        for (const EngineEvent& e : events()) {
            if (e.kind == kind && (text.empty() || e.text() == text)) return true;
        }
        return false;
    }
    std::optional<ChatMessage> message(const std::string& peer_id, const std::string& body) {
        for (const ChatMessage& m : data.for_peer(peer_id)) {
            if (m.body == body) return m;
        }
        return std::nullopt;
    }

    test::StoreTempDir dir;
    Identity me;
    Settings settings;
    DataStore data;
    // Declared last, so it is built from fully constructed identity, store and settings.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(me, data, settings);
};

class EngineEndToEnd : public ::testing::Test {
  protected:
    // Trusts the test CA before anything connects to the relay. Each user's relay test must report
    // the node's name, then each adds the other from the card its engine produces. Pending events
    // are drained so each test starts with none.
    void SetUp() override {
        test::trust_test_ca();
        relay = std::make_unique<test::RelayProcess>();
        url = relay->url();
        // Each validates the node through the relay test, then they exchange their cards.
        for (User* u : {&alice, &bob}) {
            EXPECT_EQ(u->run(&Engine::test_relay, url), "Nœud validé : Nœud de test");
        }
        ASSERT_TRUE(alice.engine->add_contact(*wire::parse_peer(bob.engine->payload())));
        ASSERT_TRUE(bob.engine->add_contact(*wire::parse_peer(alice.engine->payload())));
        alice.events();
        bob.events();
    }

    User alice{"Alice"};
    User bob{"Bob"};
    std::unique_ptr<test::RelayProcess> relay;
    std::string url;
};

TEST_F(EngineEndToEnd, MessagesTravelBothWays) {
    // send only hands work to the engine; running an empty job afterwards waits until that work is
    // done, since jobs run in order.
    alice.engine->send(bob.me.short_id, "Bonjour Bob 👋");
    alice.run([] {});
    const auto sent = alice.message(bob.me.short_id, "Bonjour Bob 👋");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, STATUS_SENT);
    EXPECT_EQ(sent->relay, url);

    // Bob's first poll receives one message, stored with Alice's message id; his second finds
    // nothing.
    EXPECT_EQ(bob.poll(), 1);
    EXPECT_TRUE(bob.saw(EventKind::incoming, alice.me.short_id));
    const auto received = bob.message(alice.me.short_id, "Bonjour Bob 👋");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->id, sent->id);
    EXPECT_EQ(received->direction, "in");
    EXPECT_EQ(bob.poll(), 0);  // acknowledged, so deleted from the node

    bob.engine->send(alice.me.short_id, "Salut Alice,\nça va ?");
    bob.run([] {});
    EXPECT_EQ(alice.poll(), 1);
    ASSERT_TRUE(alice.message(bob.me.short_id, "Salut Alice,\nça va ?"));
}

TEST_F(EngineEndToEnd, ReceiptsTravelBothWays) {
    alice.engine->send(bob.me.short_id, "un");
    bob.engine->send(alice.me.short_id, "deux");
    alice.run([] {});
    bob.run([] {});
    EXPECT_EQ(bob.poll(), 1);
    EXPECT_EQ(alice.poll(), 1);

    // Viewing queues seen receipts. Once the engines have run, nothing is pending, and each side's
    // next poll receives one receipt that sets seen_at on its own sent message.
    bob.engine->conversation_viewed(alice.me.short_id);
    alice.engine->conversation_viewed(bob.me.short_id);
    bob.run([] {});
    alice.run([] {});
    EXPECT_TRUE(bob.data.pending_seen_copy().empty());
    EXPECT_TRUE(alice.data.pending_seen_copy().empty());

    EXPECT_EQ(alice.poll(), 1);
    EXPECT_EQ(bob.poll(), 1);
    EXPECT_GT(alice.message(bob.me.short_id, "un")->seen_at, 0);
    EXPECT_GT(bob.message(alice.me.short_id, "deux")->seen_at, 0);
    EXPECT_TRUE(alice.saw(EventKind::messages, bob.me.short_id));
}

TEST_F(EngineEndToEnd, EphemeralMessageVanishesOnBothSides) {
    // The ephemeral setting is read when send is called, so switching it off afterwards leaves
    // "secret" ephemeral and makes "public" normal.
    alice.data.set_ephemeral(bob.me.short_id, true);
    alice.engine->send(bob.me.short_id, "secret");
    alice.data.set_ephemeral(bob.me.short_id, false);
    alice.engine->send(bob.me.short_id, "public");
    alice.run([] {});

    EXPECT_EQ(bob.poll(), 2);
    const auto secret = bob.message(alice.me.short_id, "secret");
    ASSERT_TRUE(secret);
    EXPECT_TRUE(secret->ephemeral);
    EXPECT_FALSE(bob.message(alice.me.short_id, "public")->ephemeral);

    // Bob reads: the receipt goes out; the read ephemeral message stays while the
    // conversation is open.
    bob.engine->conversation_viewed(alice.me.short_id);
    bob.run([] {});
    EXPECT_TRUE(bob.message(alice.me.short_id, "secret"));

    // The receipt reaches Alice: her ephemeral copy goes, the other one is marked seen.
    EXPECT_EQ(alice.poll(), 1);
    EXPECT_FALSE(alice.message(bob.me.short_id, "secret"));
    EXPECT_GT(alice.message(bob.me.short_id, "public")->seen_at, 0);

    // Bob leaves the conversation: his copy goes and cannot come back.
    bob.events();
    bob.engine->conversation_closed(alice.me.short_id);
    EXPECT_TRUE(bob.saw(EventKind::messages, alice.me.short_id));
    EXPECT_FALSE(bob.message(alice.me.short_id, "secret"));
    EXPECT_TRUE(bob.message(alice.me.short_id, "public"));
    EXPECT_TRUE(bob.data.is_tombstoned(alice.me.short_id, secret->id));
}

TEST_F(EngineEndToEnd, MessageQueuedWhileTheNodeIsDownGoesAtTheFirstPollAfterItReturns) {
    const std::string listen = url.substr(8, url.find('/', 8) - 8);
    relay.reset();
    alice.engine->send(bob.me.short_id, "en attente");
    alice.run([] {});
    EXPECT_EQ(alice.message(bob.me.short_id, "en attente")->status, STATUS_QUEUED);
    EXPECT_TRUE(alice.saw(EventKind::status, QUEUED_STATUS_TEXT));
    // A poll while the node is down returns 0 and counts one failure, and the message stays
    // queued.
    EXPECT_EQ(alice.poll(), 0);
    EXPECT_EQ(alice.engine->poll_failures.load(), 1);
    EXPECT_EQ(alice.message(bob.me.short_id, "en attente")->status, STATUS_QUEUED);

    relay = std::make_unique<test::RelayProcess>(test::test_pki().server, "Nœud de test", listen);
    ASSERT_EQ(relay->url(), url);
    // The first poll after the restart resets the failure count and sends the queued message,
    // which Bob then receives.
    EXPECT_EQ(alice.poll(), 0);
    EXPECT_EQ(alice.engine->poll_failures.load(), 0);
    EXPECT_EQ(alice.message(bob.me.short_id, "en attente")->status, STATUS_SENT);
    EXPECT_EQ(bob.poll(), 1);
    EXPECT_TRUE(bob.message(alice.me.short_id, "en attente"));
}

// Three messages are sent but not yet fetched. destroy_conversation's report is compared as a
// whole, Alice's copies go, and Bob's poll then finds nothing, so the messages were taken off the
// node before he could fetch them.
TEST_F(EngineEndToEnd, DestructionRetractsWhatThePeerHasNotFetched) {
    for (const char* text : {"a", "b", "c"})
        alice.engine->send(bob.me.short_id, text);
    alice.run([] {});
    EXPECT_EQ(alice.data.queued_out().size(), 0u);

    const auto report = alice.run(&Engine::destroy_conversation, bob.me.short_id);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (DestroyReport{3, 3, 3, 1, 0}));
    EXPECT_TRUE(alice.data.for_peer(bob.me.short_id).empty());

    EXPECT_EQ(bob.poll(), 0);
    EXPECT_TRUE(bob.data.for_peer(alice.me.short_id).empty());
}

}  // namespace
