// Polling the own mailbox against scripted nodes.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "test_engine_fixture.h"

using namespace tavrune;
using namespace tavrune::test;
using namespace std::chrono_literals;

namespace {

// Adds helpers that seal envelopes from the peer to the fixture's identity, run one poll and read
// relay status lines.
class EnginePollTest : public EngineTest {
  protected:
    // Sealed with the peer's private key for me's public key, as the peer would send it; the
    // ephemeral flag travels inside the envelope.
    std::string from_peer(const std::string& body, bool ephemeral = false) const {
        return wire::seal_message(peer.private_key, peer.short_id, me.public_key, me.short_id, body,
                                  ephemeral);
    }
    std::string receipt_from_peer(const std::vector<std::string>& ids) const {
        return wire::seal_seen(peer.private_key, peer.short_id, me.public_key, me.short_id, ids);
    }
    // Runs poll_once through the engine's job queue, then takes every queued event and returns the
    // summary of the first poll event. The whole batch is kept in last_events only when that event
    // is found. The -1 fallback makes the total check fail when poll_once returned no value.
    PollSummary poll() {
        auto f = engine->submit(&Engine::poll_once);
        EXPECT_TRUE(f.wait_for(60s));
        const auto total = f.get();
        EXPECT_TRUE(total.has_value());
        const auto events = take_events();
        for (const EngineEvent& e : events) {
            if (e.kind == EventKind::poll) {
                last_events = events;
                const auto summary = std::get<PollSummary>(e.payload);
                EXPECT_EQ(summary.total, total.value_or(-1));
                return summary;
            }
        }
        ADD_FAILURE() << "no poll event";
        return {};
    }
    // Returns "(absent)" for a url not in settings, so a removed relay is told apart from one with
    // an empty status.
    std::string status_of(const std::string& url) const {
        for (const RelayEntry& e : settings.relays()) {
            if (e.url == url) return e.status;
        }
        return "(absent)";
    }
    std::vector<EngineEvent> last_events;
};

// Matches the clock time shown in status lines; it accepts hours up to 29.
const std::string HHMM = "[0-2][0-9]:[0-5][0-9]";

}  // namespace

// Sixty envelopes sit in one mailbox: 54 new messages (m0 ephemeral), dup1 already stored, gone1
// stored as a read ephemeral then purged, x1 from an unknown sender, r0 a receipt naming no known
// message, r1 a receipt for s1, e1 and m3, and junk that is not base64. Every one must be
// acknowledged, in order, whether kept or dropped.
TEST_F(EnginePollTest, PagesAreHandledAndEveryEnvelopeIsAcknowledged) {
    FakeNode node;
    add_active(node.url());
    data.upsert_contact(contact_of(peer));
    data.append(incoming("dup1"));
    data.append(incoming("gone1", true, 5));
    data.purge_read_ephemeral(peer.short_id);
    data.append(outgoing("s1", STATUS_SENT));
    data.append(outgoing("e1", STATUS_SENT, "", 0, true));
    const Identity stranger = generate_identity("Inconnu");

    std::vector<std::string> all_ids;
    auto put = [&](const std::string& id, const std::string& blob) {
        node.put(id, blob);
        all_ids.push_back(id);
    };
    for (int i = 0; i < 54; ++i)
        put("m" + std::to_string(i), from_peer("n° " + std::to_string(i), i == 0));
    put("dup1", from_peer("again"));
    put("gone1", from_peer("again", true));
    put("x1", wire::seal_message(stranger.private_key, stranger.short_id, me.public_key,
                                 me.short_id, "qui ?", false));
    put("r0", receipt_from_peer({"nothing", "here"}));
    put("r1", receipt_from_peer({"s1", "e1", "m3"}));
    put("junk", "!!not-base64!!");
    ASSERT_EQ(all_ids.size(), 60u);

    const PollSummary summary = poll();
    EXPECT_EQ(summary, (PollSummary{60, 1, 1, 0}));
    EXPECT_EQ(node.acked(), all_ids);
    // Fifty items fit on the first page and the remaining ten on the second.
    node.with([](NodeState& s) { EXPECT_EQ(s.pages, 2); });

    const auto stored = data.for_peer(peer.short_id);
    ASSERT_EQ(stored.size(), 56u);  // dup1, s1 and the 54 new ones; e1 is gone
    EXPECT_EQ(stored[0].id, "dup1");
    EXPECT_EQ(stored[1].id, "s1");
    // r1 marks s1 as seen, while e1, an ephemeral outgoing message, is gone after that receipt. m3
    // in the same receipt is an incoming id and changes nothing.
    EXPECT_GT(stored[1].seen_at, 0);
    const ChatMessage& first = stored[2];
    EXPECT_EQ(first.id, "m0");
    EXPECT_EQ(first.direction, "in");
    EXPECT_EQ(first.body, "n° 0");
    EXPECT_EQ(first.status, STATUS_RECEIVED);
    // The ephemeral flag is taken from each envelope, and new messages arrive with read_at 0.
    EXPECT_TRUE(first.ephemeral);
    EXPECT_FALSE(stored[3].ephemeral);
    EXPECT_EQ(first.read_at, 0);

    // One incoming event comes per stored new message, then one messages event, one contacts event
    // and the poll event last.
    std::vector<EngineEvent> expected(54, EngineEvent{EventKind::incoming, peer.short_id});
    expected.push_back({EventKind::messages, peer.short_id});
    expected.push_back({EventKind::contacts, {}});
    expected.push_back({EventKind::poll, summary});
    EXPECT_EQ(last_events, expected);
    EXPECT_TRUE(std::regex_match(status_of(node.url()), std::regex("OK · relevé " + HHMM)))
        << status_of(node.url());

    // The same envelopes again: all dropped as repeats, acknowledged, no change.
    node.put("m1", from_peer("n° 1"));
    // m1 is already stored, so it is only acknowledged and the poll posts no other event.
    EXPECT_EQ(poll(), (PollSummary{1, 1, 1, 0}));
    EXPECT_EQ(kinds(last_events), std::vector<std::string>{"poll"});
}

// DEAD_URL refuses connections and the scripted node answers 503, so both nodes fail on every
// poll. The queued message and the pending receipt for i1 wait for a node that answers.
TEST_F(EnginePollTest, FailuresAreCountedAndAnAnsweringNodeRetriesTheQueue) {
    FakeNode node;
    node.with([](NodeState& s) { s.down = true; });
    add_active(DEAD_URL);
    add_active(node.url());
    data.upsert_contact(contact_of(peer));  // no announced node: the own nodes are used
    data.append(outgoing("q1-0000", STATUS_QUEUED));
    data.add_pending_seen(peer.short_id, {"i1"});

    for (int i = 1; i <= 3; ++i) {
        // The fourth field follows poll_failures, growing by one for each poll in which no node
        // answered.
        EXPECT_EQ(poll(), (PollSummary{0, 0, 2, i}));
        EXPECT_EQ(engine->poll_failures.load(), i);
    }
    EXPECT_EQ(node.requests(), 3u);  // one refused challenge per poll, no retry
    EXPECT_TRUE(std::regex_match(
        status_of(node.url()),
        std::regex("Relève en échec " + HHMM + " · défi refusé : en panne \\(HTTP 503\\)")))
        << status_of(node.url());
    // rfind with position 0 tests only for the prefix.
    EXPECT_EQ(status_of(DEAD_URL).rfind("Relève en échec ", 0), 0u);

    // No active node: the count goes back to 0 and nothing is retried.
    for (const RelayEntry& e : settings.relays()) {
        RelayChanges off;
        off.enabled = false;
        settings.upsert_relay(e.url, off);
    }
    // With every relay disabled the node gets no request, and the failure count returns to 0.
    EXPECT_EQ(poll(), (PollSummary{0, 0, 0, 0}));
    EXPECT_EQ(node.requests(), 3u);
    ASSERT_EQ(data.queued_out().size(), 1u);

    // One node answering: count at 0, the queue and the receipts are retried.
    for (const RelayEntry& e : settings.relays()) {
        RelayChanges on;
        on.enabled = true;
        settings.upsert_relay(e.url, on);
    }
    node.with([](NodeState& s) { s.down = false; });
    // Preset so that this poll shows one answering node resetting the count even while DEAD_URL
    // still fails.
    engine->poll_failures = 2;
    EXPECT_EQ(poll(), (PollSummary{0, 1, 2, 0}));
    EXPECT_EQ(engine->poll_failures.load(), 0);
    EXPECT_EQ(kinds(last_events), (std::vector<std::string>{"poll", "messages"}));
    const auto deposits = node.deposits();
    ASSERT_EQ(deposits.size(), 2u);
    // The queued message is deposited before the receipt, which the peer opens to find the pending
    // id i1.
    EXPECT_EQ(deposits[0]["id"], "q1-0000");
    EXPECT_EQ(open_as_peer(deposits[1])->ids, std::vector<std::string>{"i1"});
    EXPECT_TRUE(data.queued_out().empty());
    // The message records the node that took it, and both the queue and the pending receipts are
    // emptied.
    EXPECT_EQ(data.find_message("q1-0000")->relay, node.url());
    EXPECT_TRUE(data.pending_seen_copy().empty());
}

// The ephemeral message is still queued and a minute past the default TTL. A plain message of the
// same age and a fresh ephemeral one must survive, while the only node refuses connections.
TEST_F(EnginePollTest, ExpiredOutgoingEphemeralMessagesArePurgedEvenWhenEveryNodeFails) {
    add_active(DEAD_URL);
    data.upsert_contact(contact_of(peer));
    const int64_t ttl_ms = relayproto::DEFAULT_TTL_S * 1000;
    ChatMessage old_eph = outgoing("old-e", STATUS_QUEUED, "", 0, true);
    old_eph.ts = now_ms() - ttl_ms - 60000;
    ChatMessage old_plain = outgoing("old-p", STATUS_SENT);
    old_plain.ts = old_eph.ts;
    ChatMessage fresh_eph = outgoing("new-e", STATUS_SENT, "", 0, true);
    data.append(old_eph);
    data.append(old_plain);
    data.append(fresh_eph);

    // Purging happens although the one node fails; the contacts event follows the poll event.
    EXPECT_EQ(poll(), (PollSummary{0, 0, 1, 1}));
    EXPECT_EQ(kinds(last_events), (std::vector<std::string>{"poll", "contacts"}));
    const auto stored = data.for_peer(peer.short_id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "old-p");
    EXPECT_EQ(stored[1].id, "new-e");
}

// Blocking the store file makes saving fetched messages fail, so the node must not be acknowledged
// and its status must report a failure.
TEST_F(EnginePollTest, AStoreFailureWhileHandlingAPageFailsThatNodeWithoutAcknowledging) {
    FakeNode node;
    add_active(node.url());
    data.upsert_contact(contact_of(peer));
    node.put("m1", from_peer("un"));
    dir.block("data.bin");
    EXPECT_EQ(poll(), (PollSummary{0, 0, 1, 1}));
    EXPECT_TRUE(node.acked().empty());
    const std::string status = status_of(node.url());
    EXPECT_EQ(status.rfind("Relève en échec ", 0), 0u) << status;
    // The status must carry text after the failure prefix and its time, which has the same length
    // as 00:00.
    EXPECT_GT(status.size(), std::string("Relève en échec 00:00 · ").size());
    // Runs even when an EXPECT above fails, since EXPECT does not leave the test.
    dir.unblock("data.bin");
}

// The slow node holds its challenge reply for 700 ms, so a second poll_once can start while the
// first is still running. The slow relay is removed during that window.
TEST_F(EnginePollTest, WhileAPollRunsASecondOneReturnsZeroAndARemovedNodeStaysRemoved) {
    FakeNode slow, other;
    slow.with([](NodeState& s) { s.challenge_delay_ms = 700; });
    add_active(slow.url());
    add_active(other.url());
    int64_t first = -1;
    std::thread running([&] { first = engine->poll_once(); });
    // Busy-waits until the first poll has reached the slow node.
    while (slow.requests() == 0)
        std::this_thread::sleep_for(5ms);

    // Called directly on this thread, the overlapping poll returns 0 at once, contacts no node and
    // posts no event.
    EXPECT_EQ(engine->poll_once(), 0);
    EXPECT_EQ(slow.requests(), 1u);
    // other has had no request yet, so the running poll is still waiting on slow.
    EXPECT_EQ(other.requests(), 0u);
    EXPECT_TRUE(take_events().empty());

    settings.remove_relay(slow.url());
    running.join();
    // After the running poll ends, its status update for the removed node does not add it back,
    // and the other node is polled normally.
    EXPECT_EQ(first, 0);
    const auto relays = settings.relays();
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0].url, other.url());
    EXPECT_EQ(relays[0].status.rfind("OK · relevé ", 0), 0u);
}
