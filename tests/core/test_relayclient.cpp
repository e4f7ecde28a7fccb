/*
 * Tests relayclient's operations info, probe, deposit, retract, ack and fetch_all against a
 * ScriptedServer. Each server answers either from a fixed list or from a script function that sees
 * each request. Recorded request bodies are parsed back to check their operations, values and
 * member order. FetchFixture plays a node: it answers the challenge, checks the proof in "mac"
 * with relayproto::proof_for, and serves pages in turn, so fetch_all's sequence of challenge,
 * fetch and ack requests can be read back through ops(). Error tests pin the exact RelayError
 * wording: a prefix, then the msg and status pattern from _err_text.
 */
#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayclient.h"
#include "tavrune_desktop/core/text.h"

using namespace tavrune;
using namespace tavrune::relayclient;
using json_text::Json;
using test::Answer;
using test::ScriptedServer;
using test::Seen;

namespace {

// An answer with no extra headers and no delay.
Answer json_answer(int status, const Json& body) {
    return {status, body.dump(), {}, 0};
}

Json body_of(const Seen& s) {
    return Json::parse(s.body);
}

// One server per test; FetchFixture takes it over with its own script.
class RelayClientTest : public ::testing::Test {
  protected:
    void SetUp() override { test::trust_test_ca(); }
    ScriptedServer server;
};

// A version-1 info reply, the only kind info accepts. The v 2 cases are turned away.
const Json INFO_V1 = {{"t", "vr_info_ok"}, {"v", 1}, {"name", "Nœud test"}, {"soft", "relay 2"}};
const Json NOT_FOUND = {{"t", "vr_err"}, {"msg", "introuvable"}};

// info first GETs the URL with ?op=info and tries the bare URL only when that answer is not
// usable. On success the detail is "OK · " followed by soft. When both answers are unusable, the
// detail wraps the last reply's _err_text. An exception is worded as its kind plus its message.
TEST_F(RelayClientTest, InfoTriesTheOpInfoAddressThenTheBareUrl) {
    struct Case {
        const char* what;
        Answer with_op;
        Answer bare;
        bool ok;
        std::string detail;
        std::size_t requests;
    };
    const Case cases[] = {
        {"first answers", json_answer(200, INFO_V1), json_answer(500, {}), true, "OK · relay 2", 1},
        {"bare url answers", json_answer(404, NOT_FOUND), json_answer(200, INFO_V1), true,
         "OK · relay 2", 2},
        {"both 404", json_answer(404, NOT_FOUND), json_answer(404, NOT_FOUND), false,
         "Réponse non Tavrune : introuvable (HTTP 404)", 2},
        {"version 2", json_answer(200, {{"t", "vr_info_ok"}, {"v", 2}}),
         json_answer(200, {{"t", "vr_info_ok"}, {"v", 2}}), false, "Réponse non Tavrune : HTTP 200",
         2},
        {"not json", Answer{200, "<html>", {}, 0}, Answer{200, "<html>", {}, 0}, false,
         "Réponse non Tavrune : HTTP 200", 2},
        {"too big", json_answer(404, NOT_FOUND),
         Answer{200, test::json_object_of_size(MAX_RESPONSE_BYTES + 1), {}, 0}, false,
         "Injoignable : RelayError réponse trop grosse", 2},
    };
    for (const auto& c : cases) {
        ScriptedServer node;
        node.script([&](const Seen& s, std::size_t) {
            // The script picks the answer from the request's target, so the order of requests does
            // not affect the outcome.
            return s.target.ends_with("?op=info") ? c.with_op : c.bare;
        });
        const Info result = info(node.url());
        EXPECT_EQ(result.ok, c.ok) << c.what;
        EXPECT_EQ(result.detail, c.detail) << c.what;
        EXPECT_EQ(node.seen().size(), c.requests) << c.what;
        if (c.ok) {
            EXPECT_EQ(result.name, "Nœud test");
            EXPECT_EQ(result.soft, "relay 2");
        } else {
            // On failure neither name nor soft is filled in.
            EXPECT_FALSE(result.name || result.soft) << c.what;
        }
        const auto seen = node.seen();
        // The ?op=info address always goes first and the bare URL second.
        EXPECT_EQ(seen[0].target, "/tavrune-relay/?op=info");
        if (seen.size() > 1) {
            EXPECT_EQ(seen[1].target, "/tavrune-relay/");
        }
    }
}

TEST_F(RelayClientTest, InfoOfAnUnreachableNodeNamesTheFailure) {
    std::string url;
    {
        ScriptedServer gone;
        url = gone.url();
    }
    const Info result = info(url);
    EXPECT_FALSE(result.ok);
    // The detail names the exception class, then its single-line text, with no surrounding
    // whitespace.
    EXPECT_TRUE(result.detail.starts_with("Injoignable : TransportError ")) << result.detail;
    EXPECT_EQ(result.detail, text::trim(result.detail));
}

// probe(url, timeout) stops at the first transport failure, such as the time-out here, without
// trying the bare URL. A refusal moves on to the bare URL. Unlike info, any vr_info_ok reply is
// enough, even with v 2.
TEST_F(RelayClientTest, ProbeStopsAfterAFailureButMovesOnAfterARefusal) {
    struct Case {
        const char* what;
        Answer with_op;
        Answer bare;
        bool reachable;
        std::size_t requests;
    };
    const Case cases[] = {
        {"time-out", Answer{200, INFO_V1.dump(), {}, 5000}, json_answer(200, INFO_V1), false, 1},
        {"404 then ok", json_answer(404, NOT_FOUND), json_answer(200, INFO_V1), true, 2},
        {"version 2 is enough", json_answer(200, {{"t", "vr_info_ok"}, {"v", 2}}),
         json_answer(500, {}), true, 1},
        {"both refused", json_answer(404, NOT_FOUND), json_answer(403, NOT_FOUND), false, 2},
    };
    for (const auto& c : cases) {
        ScriptedServer node;
        node.script([&](const Seen& s, std::size_t) {
            return s.target.ends_with("?op=info") ? c.with_op : c.bare;
        });
        EXPECT_EQ(probe(node.url(), 1), c.reachable) << c.what;
        EXPECT_EQ(node.seen().size(), c.requests) << c.what;
        for (const auto& s : node.seen())
            EXPECT_EQ(s.method, "GET");
    }
}

// Only status 200 with t exactly "vr_ok" counts as accepted. Other statuses, missing or non-object
// bodies, and a non-string t give false rather than throw.
TEST_F(RelayClientTest, DepositIsAcceptedOnlyBy200AndVrOk) {
    struct Case {
        Answer answer;
        bool accepted;
    };
    const Case cases[] = {
        {json_answer(200, {{"t", "vr_ok"}}), true},
        {json_answer(201, {{"t", "vr_ok"}}), false},
        {Answer{200, "", {}, 0}, false},
        {Answer{200, "{}", {}, 0}, false},
        {Answer{200, "[\"vr_ok\"]", {}, 0}, false},
        {json_answer(200, {{"t", "vr_err"}}), false},
        {json_answer(200, {{"t", 1}}), false},
        {json_answer(409, {{"t", "vr_ok"}}), false},
    };
    for (const auto& c : cases) {
        server.answers({c.answer});
        // The arguments are the URL, then the to, id and blob members of the request.
        EXPECT_EQ(deposit(server.url(), "ab", "id1", "blob"), c.accepted) << c.answer.body;
    }
}

TEST_F(RelayClientTest, DepositBodyHasDhOnlyWhenGiven) {
    server.answers({json_answer(200, {{"t", "vr_ok"}})});
    // The single scripted answer serves both deposits.
    ASSERT_TRUE(deposit(server.url(), "mb", "e-1", "QUJD"));
    ASSERT_TRUE(deposit(server.url(), "mb", "e-2", "QUJD", 60, std::string(64, 'f')));
    const auto seen = server.seen();
    // Without further arguments, ttl is 259200 and there is no dh member. With ttl 60 and a dh, dh
    // is written last.
    EXPECT_EQ(seen[0].body, R"({"op":"deposit","to":"mb","id":"e-1","blob":"QUJD","ttl":259200})");
    EXPECT_EQ(seen[1].body,
              R"({"op":"deposit","to":"mb","id":"e-2","blob":"QUJD","ttl":60,"dh":")" +
                  std::string(64, 'f') + "\"}");
}

TEST_F(RelayClientTest, DepositLetsTransportFailuresThrough) {
    std::string url;
    {
        ScriptedServer gone;
        url = gone.url();
    }
    // Transport failures are thrown, unlike refusals, which give false.
    EXPECT_THROW((void)deposit(url, "mb", "id", "b"), TransportError);
}

// n items for one mailbox. Item i has id "id<i>" and a 32-byte key filled with the byte i, so each
// item can be traced in the requests.
std::vector<RetractItem> retract_items(int n) {
    std::vector<RetractItem> items;
    for (int i = 0; i < n; ++i)
        items.push_back(
            {std::string(64, 'a'), "id" + std::to_string(i), Bytes(32, static_cast<uint8_t>(i))});
    return items;
}

TEST_F(RelayClientTest, RetractSendsChunksOf64AndSumsDeleted) {
    // The node reports as deleted exactly the number of items it received, so the total shows each
    // chunk was counted.
    server.script([](const Seen& s, std::size_t) {
        return json_answer(200, {{"t", "vr_ok"}, {"deleted", body_of(s)["items"].size()}});
    });
    // 130 items go out as chunks of 64, 64 and 2 in three requests, and their deleted counts add
    // up to 130.
    EXPECT_EQ(retract(server.url(), retract_items(130)), 130);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    const std::size_t sizes[] = {64, 64, 2};
    int next = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        const Json body = body_of(seen[r]);
        // op must be the first member of each chunk's body.
        EXPECT_EQ(body.begin().key(), "op");
        ASSERT_EQ(body["items"].size(), sizes[r]);
        for (const auto& item : body["items"]) {
            const Json expected = {{"to", std::string(64, 'a')},
                                   {"id", "id" + std::to_string(next)},
                                   {"dk", cryptobox::b64(Bytes(32, static_cast<uint8_t>(next)))}};
            EXPECT_EQ(item, expected);
            // Comparing dumps checks that each item's members come in the order to, id, dk.
            EXPECT_EQ(item.dump(), expected.dump());  // member order too
            ++next;
        }
    }
    // An empty list gives 0 without sending any request.
    EXPECT_EQ(retract(server.url(), {}), 0);
    EXPECT_EQ(server.seen().size(), 3u);
}

TEST_F(RelayClientTest, RetractFailsAtTheFirstRefusedChunk) {
    server.answers({json_answer(200, {{"t", "vr_ok"}, {"deleted", 64}}),
                    json_answer(503, {{"t", "vr_err"}, {"msg", "occupé"}})});
    try {
        (void)retract(server.url(), retract_items(130));
        FAIL() << "a refused chunk was not reported";
    } catch (const RelayError& e) {
        // The refusal is worded as "retrait refusé : " plus _err_text of the reply. The third
        // chunk is never sent.
        EXPECT_STREQ(e.what(), "retrait refusé : occupé (HTTP 503)");
    }
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(RelayClientTest, DeletedCountsThatAreNotNumbersCountAsZero) {
    const Json cases[] = {Json::object(),
                          {{"deleted", nullptr}},
                          {{"deleted", false}},
                          {{"deleted", "3"}},
                          {{"deleted", -2}}};
    // Each case is copied by value so t can be added to it.
    for (Json reply : cases) {
        reply["t"] = "vr_ok";
        server.answers({json_answer(200, reply)});
        // A missing, null, false, string or negative deleted count counts as zero, for retract and
        // ack alike.
        EXPECT_EQ(retract(server.url(), retract_items(1)), 0) << reply.dump();
        EXPECT_EQ(ack(server.url(), "pk", "s", {"a"}), 0) << reply.dump();
    }
}

// A node that answers the challenge correctly and serves scripted pages, checking the proof.
struct FetchFixture : RelayClientTest {
    // The client's key pair, which fetch_all uses to prove it owns the mailbox.
    cryptobox::KeyPair me = cryptobox::generate_keypair();
    cryptobox::KeyPair node_key = cryptobox::generate_keypair();
    Bytes chal = cryptobox::random_bytes(32);
    // What a correct node returns as mbox. Some failure cases overwrite it.
    std::string mbox_reply = relayproto::mailbox_id(me.public_key);
    std::vector<Json> pages;
    // The reply to every ack. RefusedAcknowledgementsDoNotStopTheFetch swaps in a refusal.
    Answer ack_answer = json_answer(200, {{"t", "vr_ok"}, {"deleted", 1}});
    // Index of the next page to serve. It must be reset before reusing the fixture.
    std::size_t page_index = 0;

    void SetUp() override {
        RelayClientTest::SetUp();
        server.script([this](const Seen& s, std::size_t) { return answer(body_of(s)); });
    }

    // Answers by op. A challenge gets vr_chal carrying mbox, chal and the node's public key. An
    // ack gets ack_answer. A request carrying mac must match proof_for, built from the node's
    // private key, the client's public key, chal and the mailbox id, or it gets a 403. Any other
    // request receives the next page, or an empty vr_items once the pages run out.
    Answer answer(const Json& req) {
        const std::string op = req["op"];
        if (op == "challenge")
            return json_answer(200, {{"t", "vr_chal"},
                                     {"mbox", mbox_reply},
                                     {"chal", cryptobox::b64(chal)},
                                     {"epk", cryptobox::b64(node_key.public_key)}});
        if (op == "ack") return ack_answer;
        if (req.contains("mac")) {
            const Bytes expected = relayproto::proof_for(node_key.private_key, me.public_key, chal,
                                                         relayproto::mailbox_id(me.public_key));
            if (req["mac"] != cryptobox::b64(expected))
                return json_answer(403, {{"t", "vr_err"}, {"msg", "preuve invalide"}});
        }
        // An empty vr_items with no more flag is what ends a fetch once the scripted pages are
        // used up.
        if (page_index >= pages.size()) return json_answer(200, {{"t", "vr_items"}});
        return json_answer(200, pages[page_index++]);
    }

    // A page of n items with ids prefix+i and blobs "b"+i. A null session leaves the session
    // member out.
    static Json page(int n, const std::string& prefix, const Json& session, bool more) {
        Json items = Json::array();
        for (int i = 0; i < n; ++i)
            items.push_back(
                {{"id", prefix + std::to_string(i)}, {"blob", "b" + std::to_string(i)}});
        Json p = {{"t", "vr_items"}, {"items", items}, {"more", more}};
        if (!session.is_null()) p["session"] = session;
        return p;
    }

    int64_t run(const PageProcess& process) {
        return fetch_all(server.url(), me.private_key, me.public_key, process);
    }
    // Lists each request's op, with "+s" appended when the request carried a session.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& s : server.seen()) {
            const Json b = body_of(s);
            out.push_back(b["op"].get<std::string>() + (b.contains("session") ? "+s" : ""));
        }
        return out;
    }
};

std::vector<std::string> all_ids(const std::vector<Item>& items) {
    std::vector<std::string> ids;
    for (const auto& i : items)
        ids.push_back(i.id);
    return ids;
}

TEST_F(FetchFixture, TwoPagesAreFetchedAndEachAcknowledgedBeforeTheNext) {
    pages = {page(50, "p1-", "s1", true), page(3, "p2-", "s1", false)};
    std::vector<std::size_t> sizes;
    const auto total = run([&](const std::vector<Item>& items) {
        sizes.push_back(items.size());
        return all_ids(items);
    });
    // 50 plus 3 items. Each page goes to the process separately and is acknowledged before the
    // next fetch.
    EXPECT_EQ(total, 53);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 3}));
    EXPECT_EQ(ops(), (std::vector<std::string>{"challenge", "fetch", "ack+s", "fetch+s", "ack+s"}));

    const auto seen = server.seen();
    const std::string pk = cryptobox::b64(me.public_key);
    EXPECT_EQ(seen[0].body, R"({"op":"challenge","pk":")" + pk + "\"}");
    const Json first = body_of(seen[1]);
    // The first fetch must carry op, pk, max, chal and mac in that order. mac is copied from the
    // request itself, since the node has already checked it.
    EXPECT_EQ(first.dump(), Json({{"op", "fetch"},
                                  {"pk", pk},
                                  {"max", 50},
                                  {"chal", cryptobox::b64(chal)},
                                  {"mac", first["mac"]}})
                                .dump());
    const Json ack1 = body_of(seen[2]);
    // The ack repeats the page's session and lists the ids the process returned.
    EXPECT_EQ(ack1["session"], "s1");
    EXPECT_EQ(ack1["ids"].size(), 50u);
    EXPECT_EQ(ack1["ids"][0], "p1-0");
    EXPECT_EQ(ack1.begin().key(), "op");
    // Later fetches carry the session instead of a new chal and mac.
    EXPECT_EQ(seen[3].body, R"({"op":"fetch","pk":")" + pk + R"(","max":50,"session":"s1"})");
}

TEST_F(FetchFixture, InvalidEntriesAreSkippedAndNotCounted) {
    Json p = page(0, "", "s", false);
    // An entry is kept only when it is an object with a non-empty id and a blob; this page yields
    // a and c.
    p["items"] = Json::parse(
        R"([{"id":"a","blob":"x"},{"id":"b"},5,{"id":"","blob":"y"},null,{"id":"c","blob":"z"}])");
    pages = {p};
    std::vector<Item> got;
    EXPECT_EQ(run([&](const std::vector<Item>& items) {
                  got = items;
                  return all_ids(items);
              }),
              2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "a");
    EXPECT_EQ(got[0].blob_b64, "x");
    EXPECT_EQ(got[1].id, "c");
}

// Shows when fetch_all stops. It stops when a page says more but gives no session, when the
// process returns no ids to acknowledge, or when a page is empty. It also stops after ten pages
// even if the node always has more; here 12 pages were scripted but only 10 are fetched.
TEST_F(FetchFixture, WhenTheFetchEnds) {
    struct Case {
        const char* what;
        std::vector<Json> pages;
        bool ack_nothing;
        int64_t total;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {"more without a session",
         {page(2, "a", nullptr, true), page(2, "b", "s", false)},
         false,
         2,
         {"challenge", "fetch"}},
        {"no ids to acknowledge",
         {page(2, "a", "s", true), page(2, "b", "s", false)},
         true,
         2,
         {"challenge", "fetch"}},
        {"empty page",
         {page(0, "a", "s", true), page(2, "b", "s", false)},
         false,
         0,
         {"challenge", "fetch"}},
        {"node always has more",
         std::vector<Json>(12, page(1, "x", "s", true)),
         false,
         10,
         {"challenge", "fetch",   "ack+s",   "fetch+s", "ack+s",   "fetch+s", "ack+s",
          "fetch+s",   "ack+s",   "fetch+s", "ack+s",   "fetch+s", "ack+s",   "fetch+s",
          "ack+s",     "fetch+s", "ack+s",   "fetch+s", "ack+s",   "fetch+s", "ack+s"}},
    };
    for (const auto& c : cases) {
        // A fresh server so that its recorded requests hold only this case. The fixture's own
        // server is not used here.
        ScriptedServer fresh;
        pages = c.pages;
        page_index = 0;
        // The fixture's answer() is reused, with pages and page_index reset above.
        fresh.script([this](const Seen& s, std::size_t) { return answer(body_of(s)); });
        int calls = 0;
        const auto total = fetch_all(
            fresh.url(), me.private_key, me.public_key, [&](const std::vector<Item>& items) {
                ++calls;
                return c.ack_nothing ? std::vector<std::string>{} : all_ids(items);
            });
        EXPECT_EQ(total, c.total) << c.what;
        std::vector<std::string> got;
        for (const auto& s : fresh.seen()) {
            const Json b = body_of(s);
            got.push_back(b["op"].get<std::string>() + (b.contains("session") ? "+s" : ""));
        }
        EXPECT_EQ(got, c.ops) << c.what;
        if (std::string(c.what) == "empty page") {
            // An empty page is never handed to the process.
            EXPECT_EQ(calls, 0);
        }
    }
}

TEST_F(FetchFixture, RefusedAcknowledgementsDoNotStopTheFetch) {
    pages = {page(2, "a", "s", true), page(1, "b", "s", false)};
    // Every ack is refused, yet both pages are still fetched and all 3 items counted.
    ack_answer = json_answer(500, {{"t", "vr_err"}, {"msg", "panne"}});
    EXPECT_EQ(run(all_ids), 3);
    EXPECT_EQ(ops(), (std::vector<std::string>{"challenge", "fetch", "ack+s", "fetch+s", "ack+s"}));
}

TEST_F(FetchFixture, RefusalsAndBadChallengesFailTheFetch) {
    struct Case {
        const char* what;
        std::function<void(FetchFixture&)> setup;
        // A case either names the RelayError text it expects or expects some other exception.
        std::string message;  // empty: any failure but RelayError
    };
    const Case cases[] = {
        {"upper-case mbox",
         [](FetchFixture& f) {
             // The mailbox comparison is case-sensitive, so an upper-cased copy counts as a
             // different mailbox.
             std::transform(f.mbox_reply.begin(), f.mbox_reply.end(), f.mbox_reply.begin(),
                            ::toupper);
         },
         "boîte incohérente"},
        {"another mailbox", [](FetchFixture& f) { f.mbox_reply = std::string(64, '0'); },
         "boîte incohérente"},
        {"page refused",
         [](FetchFixture& f) {
             // A vr_err page with status 200 is still a refusal, worded with _err_text.
             f.pages = {Json{{"t", "vr_err"}, {"msg", "non"}}};
         },
         "relève refusée : non (HTTP 200)"},
        {"wrong key length", [](FetchFixture& f) { f.node_key.public_key.resize(31); }, ""},
    };
    for (const auto& c : cases) {
        FetchFixture& f = *this;
        const std::string saved_mbox = mbox_reply;
        c.setup(f);
        page_index = 0;
        // All cases share one server, so only requests recorded after this index belong to the
        // current case.
        const std::size_t before = server.seen().size();
        try {
            (void)run(all_ids);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const RelayError& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.message.empty()) << c.what << ": " << e.what();
        }
        const auto seen = server.seen();
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_NE(body_of(seen[i])["op"], "ack") << c.what;
        mbox_reply = saved_mbox;
        // A new node key undoes the resize from the last case.
        node_key = cryptobox::generate_keypair();
        pages.clear();
    }
}

TEST_F(RelayClientTest, ChallengeRefusedIsWorded) {
    server.answers({json_answer(403, {{"t", "vr_err"}, {"msg", "interdit"}})});
    const auto me = cryptobox::generate_keypair();
    try {
        (void)fetch_all(server.url(), me.private_key, me.public_key,
                        [](const std::vector<Item>&) { return std::vector<std::string>{}; });
        FAIL();
    } catch (const RelayError& e) {
        // A refused challenge is worded as "défi refusé : " plus _err_text.
        EXPECT_STREQ(e.what(), "défi refusé : interdit (HTTP 403)");
    }
}

TEST_F(FetchFixture, AFailingProcessEndsTheFetchWithoutAcknowledgement) {
    pages = {page(2, "a", "s", true)};
    // The process's exception passes through fetch_all unchanged.
    EXPECT_THROW(run([](const std::vector<Item>&) -> std::vector<std::string> {
                     throw std::runtime_error("boom");
                 }),
                 std::runtime_error);
    // The failed page is never acknowledged and nothing more is fetched.
    EXPECT_EQ(ops(), (std::vector<std::string>{"challenge", "fetch"}));
}

TEST_F(RelayClientTest, AckRefusalIsWorded) {
    server.answers({json_answer(500, {{"t", "vr_err"}})});
    try {
        (void)ack(server.url(), "pk", "s", {"a", "b"});
        FAIL();
    } catch (const RelayError& e) {
        // With no msg in the reply, the wording ends with just the status.
        EXPECT_STREQ(e.what(), "acquittement refusé : HTTP 500");
    }
    // The ack body carries op, pk, session and ids in that order.
    EXPECT_EQ(server.seen()[0].body, R"({"op":"ack","pk":"pk","session":"s","ids":["a","b"]})");
}

}  // namespace
