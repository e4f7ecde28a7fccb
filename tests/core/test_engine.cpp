// The engine's core, sending, receipts, contacts, relay tests and destruction, against scripted
// nodes.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "tavrune_desktop/core/errors.h"
#include "test_engine_fixture.h"

using namespace tavrune;
using namespace tavrune::test;

namespace {

// Relay changes with only the enabled and validated flags set.
RelayChanges entry(bool enabled, bool validated) {
    RelayChanges c;
    c.enabled = enabled;
    c.validated = validated;
    return c;
}

std::vector<std::string> ids_of(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

}  // namespace

// ---- Core ----

TEST_F(EngineTest, ProbeTriesValidatedNodesFirstAndStopsAtTheFirstAnswer) {
    struct Node {
        bool enabled, validated, answers;
    };
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        std::string state;
        std::vector<bool> asked;
    };
    // Rule the cases pin: only enabled nodes are asked, validated ones before unvalidated ones,
    // and the first answer stops the round. No enabled node gives not_configured, and all nodes
    // failing gives unreachable.
    const Case cases[] = {
        {"none", {}, "not_configured", {}},
        {"disabled validated, enabled unvalidated",
         {{false, true, true}, {true, false, true}},
         "reachable",
         {false, true}},
        {"validated before unvalidated",
         {{true, false, true}, {true, true, true}},
         "reachable",
         {false, true}},
        {"first validated answers",
         {{true, true, true}, {true, true, true}},
         "reachable",
         {true, false}},
        {"first fails, next asked",
         {{true, true, false}, {true, true, true}},
         "reachable",
         {true, true}},
        {"only disabled", {{false, true, true}}, "not_configured", {false}},
        {"all fail", {{true, true, false}, {true, false, false}}, "unreachable", {true, true}},
    };
    for (const Case& c : cases) {
        // Relays are removed between cases, so each case sees only its own nodes.
        for (const RelayEntry& e : settings.relays())
            settings.remove_relay(e.url);
        std::vector<std::unique_ptr<FakeNode>> nodes;
        for (const Node& n : c.nodes) {
            nodes.push_back(std::make_unique<FakeNode>());
            // A down node does not answer the probe.
            nodes.back()->with([&](NodeState& s) { s.down = !n.answers; });
            settings.upsert_relay(nodes.back()->url(), entry(n.enabled, n.validated));
        }
        auto f = engine->submit(&Engine::probe);
        ASSERT_TRUE(f.wait_for(std::chrono::seconds(60)));
        EXPECT_EQ(f.get(), c.state) << c.what;
        const auto events = take_events();
        // Each probe emits exactly one probe event, carrying the same state it returns.
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0], (EngineEvent{EventKind::probe, c.state})) << c.what;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // A requests() count above zero means the node was asked.
            EXPECT_EQ(nodes[i]->requests() > 0, c.asked[i]) << c.what << " node " << i;
        }
    }
}

TEST_F(EngineTest, FailingJobGivesOneErrorEventAndTheNextJobRuns) {
    // A throwing job yields a future with no value and an error event made of the type, " : " and
    // the message. The next job still runs.
    auto bad = engine->submit([]() -> int { throw RelayError("défi refusé : HTTP 403"); });
    auto good = engine->submit([](int a, int b) { return a + b; }, 2, 3);
    EXPECT_FALSE(bad.get().has_value());
    EXPECT_EQ(good.get(), 5);
    EXPECT_EQ(
        take_events(),
        (std::vector<EngineEvent>{{EventKind::error, "RelayError : défi refusé : HTTP 403"}}));

    // A local failure inside a real job: the settings file cannot be replaced.
    dir.block("settings.json");
    auto relay = engine->submit(&Engine::test_relay, std::string("https://node.invalid/r/"));
    EXPECT_FALSE(relay.get().has_value());
    const auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::error);
    // Only the prefix is fixed; the rest of the text comes from the failing file operation.
    EXPECT_EQ(events[0].text().rfind("FileError : ", 0), 0u) << events[0].text();
    dir.unblock("settings.json");
}

TEST_F(EngineTest, OwnCardAnnouncesTheFirstFourActiveNodes) {
    // With no relay configured, the card announces none and carries no vr key.
    EXPECT_EQ(wire::parse_peer(engine->payload())->relays, std::vector<std::string>{});
    EXPECT_EQ(engine->payload().find("\"vr\""), std::string::npos);
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) {
        urls.push_back("https://n" + std::to_string(i) + ".example/r/");
        settings.upsert_relay(urls.back(), entry(true, i != 1));
    }
    // Node 1 is not validated, so the first four active nodes are 0, 2, 3 and 4, and 5 to 7 are
    // left out.
    const std::vector<std::string> first_active = {urls[0], urls[2], urls[3], urls[4]};
    EXPECT_EQ(engine->my_relays(), first_active);
    const auto card = wire::parse_peer(engine->payload());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->short_id, me.short_id);
    EXPECT_EQ(card->relays, first_active);
}

TEST_F(EngineTest, ShutdownDropsQueuedDeliveriesAndFinishesTheRunningJob) {
    FakeNode node;
    data.upsert_contact(contact_of(peer, {node.url()}));
    std::promise<void> started;
    std::promise<void> release;
    // The job signals that it started, then blocks on the gate so the engine stays busy.
    auto running = engine->submit([&started, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
        return 1;
    });
    // Waiting for started makes sure the send is queued behind the running job rather than run
    // first.
    started.get_future().wait();
    engine->send(peer.short_id, "bonjour");  // its delivery waits behind the running job
    // Shutdown comes before the release: the running job still finishes and the queued delivery is
    // dropped.
    engine->shutdown();
    release.set_value();
    EXPECT_EQ(running.get(), 1);
    engine.reset();
    // The node was never contacted, and the message stays queued in the store with its body.
    EXPECT_EQ(node.requests(), 0u);
    const auto queued = data.queued_out();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].body, "bonjour");
}

// ---- Sending ----

TEST_F(EngineTest, DeliveryTargetsAnnouncedNodesElseOwnNodes) {
    struct Case {
        const char* what;
        std::vector<int> announced;  // node indexes, repeats allowed
        std::vector<int> own;
        std::vector<bool> accepts;          // per node
        std::optional<int> relay;           // node that ends up holding the message
        std::vector<std::size_t> deposits;  // per node
    };
    // Rules the cases pin: announced nodes are tried in order, each url once, and when any are
    // announced, own nodes are never used. With none announced, own nodes are tried in order. The
    // first acceptance stops the round.
    const Case cases[] = {
        {"first announced refuses, second accepts", {0, 1}, {2}, {false, true, true}, 1, {1, 1, 0}},
        {"announced twice, asked once", {0, 0}, {}, {false, true, true}, std::nullopt, {1, 0, 0}},
        {"announced all failing, own nodes never used",
         {0},
         {1, 2},
         {false, true, true},
         std::nullopt,
         {1, 0, 0}},
        {"no announced: own nodes, first acceptance wins",
         {},
         {0, 1, 2},
         {false, true, true},
         1,
         {1, 1, 0}},
        {"nothing to ask", {}, {}, {true, true, true}, std::nullopt, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (const RelayEntry& e : settings.relays())
            settings.remove_relay(e.url);
        // Fresh nodes for each case, so deposit counts start at zero.
        FakeNode nodes[3];
        for (int i = 0; i < 3; ++i) {
            nodes[i].with([&](NodeState& s) {
                const bool ok = c.accepts[static_cast<std::size_t>(i)];
                // The argument is ignored here; each node simply accepts or refuses.
                s.accept_deposit = [ok](std::size_t) { return ok; };
            });
        }
        std::vector<std::string> announced;
        for (int i : c.announced)
            announced.push_back(nodes[i].url());
        for (int i : c.own)
            add_active(nodes[i].url());
        const Contact contact = contact_of(peer, announced);
        data.upsert_contact(contact);

        engine->send(peer.short_id, "texte é");
        drain();
        const auto stored = data.for_peer(peer.short_id);
        ASSERT_FALSE(stored.empty()) << c.what;
        const ChatMessage& m = stored.back();
        // If accepted, the message is sent, the accepting node's url is recorded and two messages
        // events follow. Otherwise it stays queued with no relay, and a third status event carries
        // the queued text.
        if (c.relay) {
            EXPECT_EQ(m.status, STATUS_SENT) << c.what;
            EXPECT_EQ(m.relay, nodes[*c.relay].url()) << c.what;
            EXPECT_EQ(kinds(take_events()), (std::vector<std::string>{"messages", "messages"}))
                << c.what;
        } else {
            EXPECT_EQ(m.status, STATUS_QUEUED) << c.what;
            EXPECT_EQ(m.relay, "") << c.what;
            EXPECT_EQ(take_events(),
                      (std::vector<EngineEvent>{{EventKind::messages, peer.short_id},
                                                {EventKind::messages, peer.short_id},
                                                {EventKind::status, QUEUED_STATUS_TEXT}}))
                << c.what;
        }
        for (int i = 0; i < 3; ++i) {
            const auto deposits = nodes[i].deposits();
            EXPECT_EQ(deposits.size(), c.deposits[static_cast<std::size_t>(i)])
                << c.what << " node " << i;
            // Every deposit, refused or not, targets the contact's mailbox with the message id and
            // ttl 259200. Its dh is the hash of the retract key derived from the sender's private
            // key, the mailbox and the id; destruction later sends that key as dk.
            for (const Json& d : deposits) {
                EXPECT_EQ(d["to"], contact.mailbox());
                EXPECT_EQ(d["id"], m.id);
                EXPECT_EQ(d["ttl"], 259200);
                EXPECT_EQ(d["dh"], relayproto::retract_hash(relayproto::retract_key(
                                       me.private_key, contact.mailbox(), m.id)));
                // The sealed content opens on the peer's side and holds the text unchanged, accent
                // included.
                const auto opened = open_as_peer(d);
                ASSERT_TRUE(opened);
                EXPECT_EQ(opened->body, "texte é");
            }
        }
    }
}

TEST_F(EngineTest, BlankTextOrUnknownPeerSendsNothing) {
    data.upsert_contact(contact_of(peer));
    // Whitespace-only text and an unknown peer id are both ignored: nothing is stored and no event
    // is emitted.
    engine->send(peer.short_id, " \t\n ");
    engine->send("TAV-00000000", "bonjour");
    drain();
    EXPECT_TRUE(data.for_peer(peer.short_id).empty());
    EXPECT_TRUE(data.for_peer("TAV-00000000").empty());
    EXPECT_TRUE(take_events().empty());
}

TEST_F(EngineTest, RetrySealsWithTheFlagTheMessageWasSentWith) {
    FakeNode node;
    // The node is down, so the first attempt leaves the message queued.
    node.with([](NodeState& s) { s.down = true; });
    data.upsert_contact(contact_of(peer, {node.url()}));
    data.set_ephemeral(peer.short_id, true);
    engine->send(peer.short_id, "éphémère");
    drain();
    // Turning the flag off before the retry shows that the flag comes from the stored message, not
    // from the conversation's current setting.
    data.set_ephemeral(peer.short_id, false);
    node.with([](NodeState& s) { s.down = false; });
    ASSERT_TRUE(engine->submit(&Engine::flush_queue).get());
    const auto deposits = node.deposits();
    ASSERT_EQ(deposits.size(), 1u);
    const auto opened = open_as_peer(deposits[0]);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->ephemeral);
    EXPECT_EQ(data.queued_out().size(), 0u);
}

// ---- Receipts ----

TEST_F(EngineTest, ReceiptsGoInChunksOfFiftyAndStopAtARefusedChunk) {
    FakeNode node;
    // The predicate refuses the deposit whose argument is 1; with chunks of 50, that is the second
    // chunk.
    node.with([](NodeState& s) { s.accept_deposit = [](std::size_t n) { return n != 1; }; });
    data.upsert_contact(contact_of(peer, {node.url()}));
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        ids.push_back("in-" + std::to_string(i));
        data.append(incoming(ids.back()));
    }
    engine->conversation_viewed(peer.short_id);
    drain();

    const auto deposits = node.deposits();
    ASSERT_EQ(deposits.size(), 2u);  // 50 accepted, 50 refused, the last 20 not tried
    const auto first = open_as_peer(deposits[0]);
    const auto second = open_as_peer(deposits[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, "seen");
    // Chunks keep the append order, and each deposit has its own id.
    EXPECT_EQ(first->ids, std::vector<std::string>(ids.begin(), ids.begin() + 50));
    EXPECT_EQ(second->ids, std::vector<std::string>(ids.begin() + 50, ids.begin() + 100));
    EXPECT_NE(deposits[0]["id"], deposits[1]["id"]);
    // Trace: 120 ids give chunks of 50, 50 and 20. The first is accepted, the second is refused
    // and the round stops, so ids 50 to 119, 70 of them, stay pending.
    EXPECT_EQ(data.pending_seen_for(peer.short_id),
              std::vector<std::string>(ids.begin() + 50, ids.end()));
    // Marking read still happens and emits only a contacts event; unread drops to 0.
    EXPECT_EQ(kinds(take_events()), std::vector<std::string>{"contacts"});
    EXPECT_EQ(data.unread(peer.short_id), 0);

    // Viewing again marks nothing: no event, no receipt.
    engine->conversation_viewed(peer.short_id);
    drain();
    EXPECT_TRUE(take_events().empty());
    // The 70 pending receipts are not retried by a view that marks nothing.
    EXPECT_EQ(node.deposits().size(), 2u);
}

TEST_F(EngineTest, ReceiptsOffMarkReadButNeverSend) {
    FakeNode node;
    data.upsert_contact(contact_of(peer, {node.url()}));
    data.append(incoming("a1"));
    // With read_receipts off, marked ids are not queued as pending at all.
    settings.set("read_receipts", false);
    engine->conversation_viewed(peer.short_id);
    drain();
    EXPECT_EQ(kinds(take_events()), std::vector<std::string>{"contacts"});
    EXPECT_EQ(data.unread(peer.short_id), 0);
    EXPECT_TRUE(data.pending_seen_copy().empty());

    settings.set("read_receipts", true);
    // Turning receipts back on leaves nothing to flush, since nothing was kept.
    ASSERT_TRUE(engine->submit(&Engine::flush_pending_seen, std::optional<std::string>()).get());
    EXPECT_EQ(node.requests(), 0u);
}

TEST_F(EngineTest, PendingReceiptsOfAFormerContactAreDroppedWithoutRequest) {
    FakeNode node;
    add_active(node.url());
    // TAV-DEADBEEF is not a contact, so its pending receipts are discarded without asking the
    // active node.
    data.add_pending_seen("TAV-DEADBEEF", {"x1", "x2"});
    ASSERT_TRUE(engine->submit(&Engine::flush_pending_seen, std::optional<std::string>()).get());
    EXPECT_TRUE(data.pending_seen_copy().empty());
    EXPECT_EQ(node.requests(), 0u);
}

TEST_F(EngineTest, LeavingAConversationPurgesReadEphemeralMessages) {
    data.upsert_contact(contact_of(peer));
    data.append(incoming("e1", true, 0));  // unread: stays
    data.append(incoming("n1", false, 5));
    // e1 is unread and n1 is not ephemeral, so the first close purges nothing and emits no event.
    engine->conversation_closed(peer.short_id);
    EXPECT_TRUE(take_events().empty());

    data.append(incoming("e2", true, 5));
    engine->conversation_closed(peer.short_id);
    // e2 is ephemeral and read, so the second close removes it, tombstones it and emits one
    // messages event.
    EXPECT_EQ(take_events(), (std::vector<EngineEvent>{{EventKind::messages, peer.short_id}}));
    EXPECT_EQ(ids_of(data.for_peer(peer.short_id)), (std::vector<std::string>{"e1", "n1"}));
    EXPECT_TRUE(data.is_tombstoned(peer.short_id, "e2"));
}

// ---- Contacts ----

TEST_F(EngineTest, AddContactRefusesTheOwnCardAndReplacesAnExistingOne) {
    // Two cards are refused: one with the own short id, and one with the own public key under the
    // peer's id.
    wire::PeerPublic own{me.short_id, "Moi", me.public_key, me.fingerprint, {}};
    wire::PeerPublic own_key{peer.short_id, "Autre", me.public_key, me.fingerprint, {}};
    EXPECT_FALSE(engine->add_contact(own));
    EXPECT_FALSE(engine->add_contact(own_key));
    EXPECT_TRUE(data.all_contacts().empty());
    EXPECT_TRUE(take_events().empty());

    wire::PeerPublic card{
        peer.short_id, "Pair", peer.public_key, peer.fingerprint, {"https://a.example/r/"}};
    // A valid card is stored with its key in base64 and a positive added_at.
    const auto added = engine->add_contact(card);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->public_key_b64, cryptobox::b64(peer.public_key));
    EXPECT_GT(added->added_at, 0);
    data.append(incoming("m1"));
    card.display_name = "Pair renommé";
    card.relays.clear();
    // Adding again replaces the name and relays, keeps the conversation's message and emits a
    // second contacts event.
    engine->add_contact(card);
    const auto stored = data.find_contact(peer.short_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->display_name, "Pair renommé");
    EXPECT_TRUE(stored->relays.empty());
    EXPECT_EQ(data.for_peer(peer.short_id).size(), 1u);
    EXPECT_EQ(kinds(take_events()), (std::vector<std::string>{"contacts", "contacts"}));
}

TEST_F(EngineTest, TestRelayRecordsTheOutcome) {
    // Status text after a successful test: a fixed prefix and an HH:MM time.
    const std::regex hhmm_ok("OK · testé [0-2][0-9]:[0-5][0-9]");
    FakeNode node;
    auto run = [&](const std::string& url) {
        auto f = engine->submit(&Engine::test_relay, url);
        return *f.get();
    };

    EXPECT_EQ(run("http://" + node.url().substr(8)),
              "Adresse invalide : une URL HTTPS est requise (ex. " + relayproto::SUGGESTED_QVL_URL +
                  ").");
    EXPECT_TRUE(settings.relays().empty());
    EXPECT_TRUE(take_events().empty());

    // A first success adds the node as validated, with an OK status and one relays event.
    EXPECT_EQ(run(node.url()), "Nœud validé : Nœud test");
    auto relays = settings.relays();
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_TRUE(relays[0].validated);
    EXPECT_TRUE(std::regex_match(relays[0].status, hhmm_ok)) << relays[0].status;
    EXPECT_EQ(kinds(take_events()), std::vector<std::string>{"relays"});

    // Answering without a name: the url stands for it.
    node.with([](NodeState& s) { s.name.reset(); });
    EXPECT_EQ(run(node.url()), "Nœud validé : " + node.url());

    // A validated node failing a re-test stays validated.
    node.with([](NodeState& s) { s.info_ok = false; });
    const std::string detail = "Réponse non Tavrune : inconnu (HTTP 404)";
    EXPECT_EQ(run(node.url()), "Nœud non validé : " + detail);
    relays = settings.relays();
    EXPECT_TRUE(relays[0].validated);
    // Failure status: Échec, the time, then the detail.
    EXPECT_TRUE(std::regex_match(relays[0].status, std::regex("Échec [0-2][0-9]:[0-5][0-9] · .*")));
    EXPECT_TRUE(relays[0].status.ends_with(" · " + detail)) << relays[0].status;

    // A new node failing its first test stays, not validated.
    EXPECT_EQ(run(DEAD_URL).rfind("Nœud non validé : Injoignable", 0), 0u);
    relays = settings.relays();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[1].url, DEAD_URL);
    EXPECT_FALSE(relays[1].validated);

    // Eight entries: a ninth url is refused, a known one is tested again.
    for (int i = 2; i < 8; ++i)
        settings.upsert_relay("https://n" + std::to_string(i) + ".invalid/");
    // Drops the events from the six upserts, so only the refused test's events are checked.
    take_events();
    // Two existing relays plus six added make eight. A new ninth url is refused with no event,
    // while a known url can still be tested.
    EXPECT_EQ(run("https://ninth.invalid/"), "Maximum 8 nœuds.");
    EXPECT_EQ(settings.relays().size(), 8u);
    EXPECT_TRUE(take_events().empty());
    node.with([](NodeState& s) { s.info_ok = true; });
    // The node still answers without a name, so the url stands in for it.
    EXPECT_EQ(run(node.url()), "Nœud validé : " + node.url());
}

// ---- Destruction ----

TEST_F(EngineTest, DestructionRetractsUnseenSentMessagesFromEveryTargetInOrder) {
    // a and b are announced, own is one of our active nodes and recorded is only named on
    // messages. b refuses retracts.
    FakeNode a, b, own, recorded;
    b.with([](NodeState& s) { s.refuse_retract = true; });
    add_active(own.url());
    const Contact contact = contact_of(peer, {a.url(), b.url()});
    data.upsert_contact(contact);
    // Retraction candidates are the sent messages not yet seen: s1, s2 and s3. q1 was never sent,
    // seen1 has seen_at 42 and i1 is incoming.
    data.append(outgoing("s1", STATUS_SENT, recorded.url()));
    data.append(outgoing("s2", STATUS_SENT, a.url()));
    data.append(outgoing("q1", STATUS_QUEUED));
    data.append(outgoing("seen1", STATUS_SENT, recorded.url(), 42));
    data.append(incoming("i1"));
    data.append(outgoing("s3", STATUS_SENT, recorded.url()));
    data.add_pending_seen(peer.short_id, {"i1", "i0"});

    auto f = engine->submit(&Engine::destroy_conversation, peer.short_id);
    // The report lines up with six stored messages, three candidates, nine remote deletions, four
    // nodes asked and one refusal, from b.
    const DestroyReport report = *f.get();
    EXPECT_EQ(report, (DestroyReport{6, 3, 9, 4, 1}));  // 3 deleted by a, own and recorded each
    EXPECT_TRUE(data.for_peer(peer.short_id).empty());
    // The contact survives, while the messages and pending receipts go.
    EXPECT_TRUE(data.find_contact(peer.short_id));
    EXPECT_TRUE(data.pending_seen_copy().empty());

    // Asked in order: announced nodes, own nodes, then the nodes recorded on the messages.
    int previous = 0;
    // Rising retract_sequence values across the nodes show the order a, b, own, recorded.
    for (FakeNode* node : {&a, &b, &own, &recorded}) {
        node->with([&](NodeState& s) {
            ASSERT_EQ(s.retract_sequence.size(), 1u);
            EXPECT_GT(s.retract_sequence[0], previous);
            previous = s.retract_sequence[0];
        });
        const auto retracts = node->retracts();
        ASSERT_EQ(retracts.size(), 1u);
        const Json& items = retracts[0]["items"];
        // Every node receives all three ids, whichever node each message was recorded on.
        ASSERT_EQ(items.size(), 3u);
        const char* expected_ids[] = {"s1", "s2", "s3"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(items[i]["to"], contact.mailbox());
            EXPECT_EQ(items[i]["id"], expected_ids[i]);
            const Bytes dk = cryptobox::b64d(items[i]["dk"].get<std::string>());
            // dk is the retract key itself, whose hash went out as dh at deposit time.
            EXPECT_EQ(cryptobox::hex(dk), cryptobox::hex(relayproto::retract_key(
                                              me.private_key, contact.mailbox(), expected_ids[i])));
        }
    }
    // The pending receipts went out once, to the first announced node, before the report.
    const auto deposits = a.deposits();
    ASSERT_EQ(deposits.size(), 1u);
    EXPECT_EQ(open_as_peer(deposits[0])->ids, (std::vector<std::string>{"i1", "i0"}));
    // Event order: the cleared conversation, the contact list, then the report.
    EXPECT_EQ(take_events(), (std::vector<EngineEvent>{{EventKind::messages, peer.short_id},
                                                       {EventKind::contacts, {}},
                                                       {EventKind::destroyed, report}}));
}

TEST_F(EngineTest, DestructionWithoutCandidatesOrContactAsksNoNode) {
    FakeNode node;
    add_active(node.url());
    data.upsert_contact(contact_of(peer, {node.url()}));
    data.append(outgoing("q1", STATUS_QUEUED));
    data.append(outgoing("q2", STATUS_QUEUED));
    // Only queued messages: there is no candidate, so no node is asked.
    EXPECT_EQ(*engine->submit(&Engine::destroy_conversation, peer.short_id).get(),
              (DestroyReport{2, 0, 0, 0, 0}));

    const Identity stranger = generate_identity("Inconnu");
    // A sent message for a peer that is not a contact counts as one candidate. Without a contact,
    // no node is asked, not even the one recorded on the message.
    ChatMessage m = outgoing("s1", STATUS_SENT, node.url());
    m.peer_id = stranger.short_id;
    data.append(m);
    EXPECT_EQ(*engine->submit(&Engine::destroy_conversation, stranger.short_id).get(),
              (DestroyReport{1, 1, 0, 0, 0}));
    EXPECT_EQ(node.requests(), 0u);
}
