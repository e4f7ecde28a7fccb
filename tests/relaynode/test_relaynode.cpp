/*
 * Exercises the relay node in two ways. RelayNodeTest drives a real node process over HTTPS, both
 * through the relayclient functions and through raw JSON posts. ServiceTest calls RelayService
 * in-process, with a clock the test moves and small limits. Person pairs a freshly generated key
 * pair with its derived mailbox id and base64 public key. The fixture helpers have alice deposit
 * for bob with a retraction hash, and let bob fetch his mailbox page by page, acknowledging or
 * not. gtest builds a new fixture for each test, so every test starts with new people and an empty
 * node.
 */
#include <gtest/gtest.h>

#include "support/relay_process.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayclient.h"
#include "tavrune_desktop/relaynode/node_options.h"
#include "tavrune_desktop/relaynode/relay_service.h"

using namespace tavrune;
using namespace tavrune::relayclient;
using json_text::Json;

namespace {

struct Person {
    // Each construction generates a new key pair, so alice, bob and carol never share keys.
    cryptobox::KeyPair keys = cryptobox::generate_keypair();
    std::string mailbox() const { return relayproto::mailbox_id(keys.public_key); }
    std::string pk() const { return cryptobox::b64(keys.public_key); }
};

class RelayNodeTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so the node process has already started when the test CA
    // is trusted.
    void SetUp() override { test::trust_test_ca(); }
    test::RelayProcess node;
    Person alice, bob, carol;

    // Alice deposits for bob, with the retraction hash of her key.
    void deposit_for_bob(const std::string& id, const std::string& blob = "QUJDRA") {
        // The retraction key comes from alice's private key, bob's mailbox and the id, and only
        // its hash is deposited. Retracting later therefore needs a key that only alice's private
        // key reproduces.
        const auto dk = relayproto::retract_key(alice.keys.private_key, bob.mailbox(), id);
        // ASSERT_TRUE in a void helper returns from the helper only, so the calling test carries
        // on after a failed deposit.
        ASSERT_TRUE(deposit(node.url(), bob.mailbox(), id, blob, relayproto::DEFAULT_TTL_S,
                            relayproto::retract_hash(dk)));
    }
    // Bob fetches everything, acknowledging it all; the ids per page.
    std::vector<std::vector<std::string>> bob_fetches(bool acknowledge = true) {
        std::vector<std::vector<std::string>> pages;
        // fetch_all calls the callback once per page and acknowledges the ids it returns.
        // Returning an empty list leaves every item in the mailbox for the next fetch.
        fetch_all(node.url(), bob.keys.private_key, bob.keys.public_key,
                  [&](const std::vector<Item>& items) {
                      std::vector<std::string> ids;
                      for (const auto& i : items)
                          ids.push_back(i.id);
                      pages.push_back(ids);
                      return acknowledge ? ids : std::vector<std::string>{};
                  });
        return pages;
    }
    // Sends a JSON body straight to the node, for tests that need the protocol's separate steps
    // and its error replies.
    Reply post(const Json& body) { return _request(node.url(), body); }
};

TEST_F(RelayNodeTest, AnswersTheNodeTestAndTheProbe) {
    EXPECT_TRUE(node.url().starts_with("https://127.0.0.1:"));
    EXPECT_TRUE(node.url().ends_with("/tavrune-relay/"));
    const Info i = info(node.url());
    EXPECT_TRUE(i.ok) << i.detail;
    EXPECT_EQ(i.name, "Nœud de test");
    EXPECT_TRUE(probe(node.url()));
}

TEST_F(RelayNodeTest, DepositThenFetchAndAckThenTheEnvelopeIsGone) {
    deposit_for_bob("env-1", "c2VhbGVk");
    std::vector<Item> got;
    const auto total = fetch_all(node.url(), bob.keys.private_key, bob.keys.public_key,
                                 [&](const std::vector<Item>& items) {
                                     got = items;
                                     // Acknowledges only the first item, which is all of them here
                                     // because a single envelope was deposited.
                                     return std::vector<std::string>{items[0].id};
                                 });
    // total counts the items delivered, here the single envelope.
    EXPECT_EQ(total, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, "env-1");
    EXPECT_EQ(got[0].blob_b64, "c2VhbGVk");
    // The acknowledgement removed the envelope, so a second fetch yields no pages at all.
    EXPECT_TRUE(bob_fetches().empty());
    // Carol's mailbox never held it.
    EXPECT_EQ(fetch_all(node.url(), carol.keys.private_key, carol.keys.public_key,
                        [](const std::vector<Item>&) { return std::vector<std::string>{}; }),
              0);
}

TEST_F(RelayNodeTest, UnacknowledgedEnvelopesComeAgain) {
    deposit_for_bob("keep-me");
    // Not acknowledging still delivers one page, and that page comes again on the next fetch.
    EXPECT_EQ(bob_fetches(false).size(), 1u);
    EXPECT_EQ(bob_fetches(true), (std::vector<std::vector<std::string>>{{"keep-me"}}));
    EXPECT_TRUE(bob_fetches().empty());
}

TEST_F(RelayNodeTest, RetractionNeedsTheRightKey) {
    deposit_for_bob("a1");
    deposit_for_bob("a2");
    const auto right = relayproto::retract_key(alice.keys.private_key, bob.mailbox(), "a1");
    const auto wrong = relayproto::retract_key(carol.keys.private_key, bob.mailbox(), "a2");
    // Carol's key does not match the hash alice deposited with a2, so nothing is retracted.
    EXPECT_EQ(retract(node.url(), {{bob.mailbox(), "a2", Bytes(wrong.begin(), wrong.end())}}), 0);
    // The right key is also offered against carol's mailbox, where no a1 exists. Only bob's entry
    // counts, giving 1.
    EXPECT_EQ(retract(node.url(), {{bob.mailbox(), "a1", Bytes(right.begin(), right.end())},
                                   {carol.mailbox(), "a1", Bytes(right.begin(), right.end())}}),
              1);
    EXPECT_EQ(bob_fetches(), (std::vector<std::vector<std::string>>{{"a2"}}));
}

TEST_F(RelayNodeTest, AWrongProofIsRefusedAndBurnsTheChallenge) {
    deposit_for_bob("secret");
    // The challenge reply carries the mailbox id, the node's ephemeral key "epk" and the challenge
    // "chal" that the proof must cover.
    const Reply chal = post({{"op", "challenge"}, {"pk", bob.pk()}});
    ASSERT_EQ(chal.status, 200);
    const Json& c = *chal.object;
    EXPECT_EQ(c["mbox"], bob.mailbox());
    const Bytes right =
        relayproto::proof_for(bob.keys.private_key, cryptobox::b64d(c["epk"].get<std::string>()),
                              cryptobox::b64d(c["chal"].get<std::string>()), bob.mailbox());
    Bytes wrong = right;
    // Flipping the lowest bit of the first byte yields a proof that must fail.
    wrong[0] ^= 1;
    const auto fetch_with = [&](const Bytes& mac, const std::string& pk) {
        return post({{"op", "fetch"},
                     {"pk", pk},
                     {"max", 50},
                     {"chal", c["chal"]},
                     {"mac", cryptobox::b64(mac)}});
    };
    const Reply refused = fetch_with(wrong, bob.pk());
    EXPECT_EQ(refused.status, 403);
    // _err_text is checked to put the node's message together with the HTTP status.
    EXPECT_EQ(_err_text(refused.status, refused.object), "preuve invalide (HTTP 403)");
    // The challenge served its one attempt.
    EXPECT_EQ(fetch_with(right, bob.pk()).status, 403);

    // Another key cannot use bob's challenge either.
    const Reply chal2 = post({{"op", "challenge"}, {"pk", bob.pk()}});
    // Carol presents bob's new challenge with a proof made for the first challenge, under her own
    // key.
    const Reply other = post({{"op", "fetch"},
                              {"pk", carol.pk()},
                              {"max", 50},
                              {"chal", (*chal2.object)["chal"]},
                              {"mac", cryptobox::b64(right)}});
    EXPECT_EQ(other.status, 403);
    // After every refused attempt, bob's envelope is still there and is delivered once.
    EXPECT_EQ(bob_fetches(), (std::vector<std::vector<std::string>>{{"secret"}}));
}

TEST_F(RelayNodeTest, ASessionServesOnlyItsOwnMailbox) {
    deposit_for_bob("x1");
    std::string session;
    // Not acknowledging leaves x1 in place for the ack at the end.
    fetch_all(node.url(), bob.keys.private_key, bob.keys.public_key,
              [&](const std::vector<Item>&) { return std::vector<std::string>{}; });
    // Obtain bob's session by a first page through the raw protocol.
    const Reply chal = post({{"op", "challenge"}, {"pk", bob.pk()}});
    const Json& c = *chal.object;
    const Bytes mac =
        relayproto::proof_for(bob.keys.private_key, cryptobox::b64d(c["epk"].get<std::string>()),
                              cryptobox::b64d(c["chal"].get<std::string>()), bob.mailbox());
    const Reply page = post({{"op", "fetch"},
                             {"pk", bob.pk()},
                             {"max", 50},
                             {"chal", c["chal"]},
                             {"mac", cryptobox::b64(mac)}});
    ASSERT_EQ(page.status, 200);
    // The first page returns a session that later fetch and ack calls present instead of a new
    // proof.
    session = (*page.object)["session"];
    EXPECT_EQ(post({{"op", "fetch"}, {"pk", carol.pk()}, {"max", 50}, {"session", session}}).status,
              403);
    // The session is bound to bob's key, so carol's ack through it is refused with a RelayError.
    EXPECT_THROW(ack(node.url(), carol.pk(), session, {"x1"}), RelayError);
    // ack counts only ids it actually removed: x1 is, the never-delivered id is not, giving 1.
    EXPECT_EQ(ack(node.url(), bob.pk(), session, {"x1", "never-delivered"}), 1);
}

TEST_F(RelayNodeTest, OneHundredTwentyEnvelopesComeInThreePages) {
    // 120 deposits come back as pages of 50, 50 and 20, in deposit order m0 to m119.
    for (int i = 0; i < 120; ++i)
        deposit_for_bob("m" + std::to_string(i));
    const auto pages = bob_fetches();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), 50u);
    EXPECT_EQ(pages[1].size(), 50u);
    EXPECT_EQ(pages[2].size(), 20u);
    EXPECT_EQ(pages[0][0], "m0");
    EXPECT_EQ(pages[2][19], "m119");
    EXPECT_TRUE(bob_fetches().empty());
}

TEST_F(RelayNodeTest, BadInputIsRefusedWithAMessageAndTheNodeStaysUp) {
    const std::string to = bob.mailbox();
    struct Case {
        Json body;
        int status;
    };
    // Each case breaks one thing. It might be a missing, wrongly typed or unknown op, a malformed
    // field, an empty retract list, a short dk, a bad key, a fetch with neither challenge nor
    // session, or a made-up session. A 100 KiB blob gets 413. The 300 KiB body also gets 413
    // though it lacks id and blob, so size is judged before fields.
    const Case cases[] = {
        {{{"no", "op"}}, 400},
        {{{"op", 5}}, 400},
        {{{"op", "explode"}}, 400},
        {{{"op", "deposit"}, {"to", 5}, {"id", "a"}, {"blob", "QQ"}}, 400},
        {{{"op", "deposit"}, {"to", "ABC"}, {"id", "a"}, {"blob", "QQ"}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"id", "a b"}, {"blob", "QQ"}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"id", "a"}, {"blob", Json::array()}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"id", "a"}, {"blob", "QQ"}, {"ttl", "soon"}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"id", "a"}, {"blob", "QQ"}, {"dh", "xyz"}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"id", "a"}, {"blob", std::string(100 * 1024, 'Q')}}, 413},
        {{{"op", "retract"}, {"items", Json::array()}}, 400},
        {{{"op", "retract"}, {"items", {{{"to", to}, {"id", "a"}, {"dk", "short"}}}}}, 400},
        {{{"op", "challenge"}, {"pk", "not a key"}}, 400},
        {{{"op", "fetch"}, {"pk", bob.pk()}}, 400},
        {{{"op", "fetch"}, {"pk", bob.pk()}, {"session", "made-up"}}, 403},
        {{{"op", "ack"}, {"pk", bob.pk()}, {"session", "s"}, {"ids", {1, 2}}}, 400},
        {{{"op", "deposit"}, {"to", to}, {"pad", std::string(300 * 1024, 'x')}}, 413},
    };
    for (const auto& c : cases) {
        const Reply r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 120);
        // A reply without an object stops the test before the dereferences below.
        ASSERT_TRUE(r.object) << c.body.dump().substr(0, 120);
        EXPECT_EQ((*r.object)["t"], "vr_err");
        EXPECT_FALSE((*r.object)["msg"].get<std::string>().empty());
    }
    // Not even JSON, and an unknown path.
    test::RelayProcess& n = node;
    // The node process must have survived every bad request above.
    EXPECT_TRUE(n.running());
    // A query string with no JSON body is refused with 400.
    EXPECT_EQ(_request(node.url() + "?op=nothing").status, 400);
    // Replaces the trailing slash with "x/", so the path no longer names the relay and gets 404.
    EXPECT_EQ(_request(node.url().substr(0, node.url().size() - 1) + "x/").status, 404);
    EXPECT_TRUE(info(node.url()).ok);
}

// The node's bounds, with a clock of our own and small limits.
struct ServiceTest : ::testing::Test {
    // Milliseconds. The service's clock lambda reads this on every call, so a test moves time by
    // adding to it.
    int64_t now = 1'000'000;
    relaynode::NodeLimits limits = [] {
        relaynode::NodeLimits l;
        // Three envelopes per mailbox and two outstanding challenges make the caps quick to reach.
        l.max_envelopes_per_mailbox = 3;
        l.max_challenges = 2;
        return l;
    }();
    // Declared after now and limits, so it is built from the adjusted limits. Placing it earlier
    // would hand it unbuilt members.
    relaynode::RelayService service{"n", limits, [this] { return now; }};
    Person bob;

    relaynode::NodeReply call(const Json& body) { return service.post(body.dump()); }
    relaynode::NodeReply put(const std::string& id, const std::string& blob = "QQ",
                             int64_t ttl = 60) {
        return call(
            {{"op", "deposit"}, {"to", bob.mailbox()}, {"id", id}, {"blob", blob}, {"ttl", ttl}});
    }
    Json challenge() { return call({{"op", "challenge"}, {"pk", bob.pk()}}).body; }
    relaynode::NodeReply first_page(const Json& c) {
        const Bytes mac = relayproto::proof_for(
            bob.keys.private_key, cryptobox::b64d(c["epk"].get<std::string>()),
            cryptobox::b64d(c["chal"].get<std::string>()), bob.mailbox());
        return call(
            {{"op", "fetch"}, {"pk", bob.pk()}, {"chal", c["chal"]}, {"mac", cryptobox::b64(mac)}});
    }
    // Takes a new challenge each time, so every call uses one of the two challenge slots.
    std::size_t visible() { return first_page(challenge()).body["items"].size(); }
};

TEST_F(ServiceTest, EnvelopesExpireAfterTheirTtl) {
    ASSERT_EQ(put("short", "QQ", 10).status, 200);
    ASSERT_EQ(put("long", "QQ", 100).status, 200);
    // TTLs are seconds and the clock is milliseconds. At 1,009,000 "short" (10 s from 1,000,000)
    // still lives; at 1,011,000 it has expired.
    now += 9'000;
    EXPECT_EQ(visible(), 2u);
    now += 2'000;
    EXPECT_EQ(visible(), 1u);
}

TEST_F(ServiceTest, MailboxesAreCappedAndIdsAreNotReplaced) {
    EXPECT_EQ(put("a").status, 200);
    // A repeat with the same id and blob is accepted, but the same id with another blob is refused
    // with 409.
    EXPECT_EQ(put("a").status, 200);  // the same envelope again
    EXPECT_EQ(put("a", "Qg").status, 409);
    EXPECT_EQ(put("b").status, 200);
    EXPECT_EQ(put("c").status, 200);
    // With a, b and c stored, the cap of 3 refuses d with 507.
    EXPECT_EQ(put("d").status, 507);
    EXPECT_EQ(visible(), 3u);
    // 61 s passes the 60 s TTL of all three, so d fits again.
    now += 61'000;  // expired envelopes make room again
    EXPECT_EQ(put("d").status, 200);
}

TEST_F(ServiceTest, OldestChallengesAreForgottenWhenFull) {
    const Json first = challenge();
    // With max_challenges 2, the third challenge pushes out the first, whose proof is then
    // refused.
    challenge();
    challenge();
    EXPECT_EQ(first_page(first).status, 403);
    const Json fresh = challenge();
    // Outliving challenge_life_ms makes even the newest challenge unusable.
    now += limits.challenge_life_ms + 1;
    EXPECT_EQ(first_page(fresh).status, 403);
    EXPECT_EQ(first_page(challenge()).status, 200);
}

TEST(NodeOptions, ParsesAndRefuses) {
    std::string error;
    const auto o = relaynode::parse_options(
        {"--listen", "0.0.0.0:0", "--cert", "c.pem", "--key", "k.pem", "--name", "Chez moi"},
        error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->host, "0.0.0.0");
    EXPECT_EQ(o->port, 0);
    EXPECT_EQ(o->name, "Chez moi");
    // Refused are: no --key, a listen without a port, a port above 65535, a non-numeric port, an
    // unknown flag, and a flag with no value.
    const std::vector<std::vector<std::string>> bad = {
        {"--cert", "c"},
        {"--cert", "c", "--key", "k", "--listen", "host"},
        {"--cert", "c", "--key", "k", "--listen", "h:70000"},
        {"--cert", "c", "--key", "k", "--listen", "h:8x"},
        {"--cert", "c", "--key", "k", "--verbose"},
        {"--cert", "c", "--key"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(relaynode::parse_options(args, error)) << args.back();
    // An IPv6 host is bracketed in the url.
    EXPECT_EQ(relaynode::served_url("::1", 8443), "https://[::1]:8443/tavrune-relay/");
}

}  // namespace
