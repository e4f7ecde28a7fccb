/*
 * Tests DataStore, the encrypted data.bin that holds contacts, messages, pending_seen lists,
 * per-conversation ephemeral flags and "peer|id" tombstones. Each test works in a StoreTempDir
 * under the vector identity alice. file() returns the raw bytes, plaintext() decrypts them, and
 * put_plaintext() seals arbitrary JSON so that loading can be probed. Changes are saved right
 * away, as the FileError thrown by append shows. Tests check persistence by loading a second
 * DataStore from the same directory. Loading refuses content that does not decrypt or does not
 * parse, and leaves the file as it was.
 */
#include "tavrune_desktop/core/data_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/paths.h"
#include "support/store_identities.h"
#include "support/store_temp_dir.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/identity.h"

using namespace tavrune;
using test::StoreTempDir;

namespace {

// Short id of the one contact stored in the vector data.bin.
const std::string BOB = "TAV-D183F9F1";

// The key and fingerprint fields are derived from the id, so every contact differs from the
// others.
Contact contact(const std::string& id, const std::string& name) {
    return {id, name, "key-" + id, "fp-" + id, 1, {}};
}

// Status follows direction: outgoing messages start queued, which makes them eligible for
// queued_out(), and incoming ones start as received.
ChatMessage msg(const std::string& id, const std::string& peer, const std::string& dir,
                const std::string& body = "x") {
    return {id,    peer, dir, body, 1000, dir == "out" ? STATUS_QUEUED : STATUS_RECEIVED,
            false, 0,    0,   ""};
}

std::vector<std::string> ids_of(const std::vector<ChatMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m.id);
    return out;
}

class StoreTest : public ::testing::Test {
  protected:
    // Raw sealed bytes, so a test can see whether a save happened at all.
    [[nodiscard]] std::string file() const { return dir.read("data.bin"); }
    [[nodiscard]] std::string plaintext() const {
        return test::open_store(alice, as_bytes(file()));
    }
    void put_plaintext(std::string_view text) const {
        dir.put("data.bin", to_string(test::seal_store(alice, text)));
    }

    StoreTempDir dir;
    Identity alice = test::vector_identity("alice");
};

// ---- The shared vector ----

TEST_F(StoreTest, VectorStoreOpensWithItsContentAndRewritesItsExactPlaintext) {
    const auto& vec = test::store_vectors();
    // The store key must be SHA-256 over the private key bytes followed by STORE_INFO, as recorded
    // in the vectors.
    EXPECT_EQ(cryptobox::hex(cryptobox::sha256(
                  as_bytes(to_string(alice.private_key) + std::string(STORE_INFO)))),
              vec.at("store_key_alice_hex"));

    std::filesystem::copy_file(test::vectors_path("data.bin"), dir.file("data.bin"));
    // copy_file keeps the source's permission bits, so owner write is added to let save() replace
    // the file.
    std::filesystem::permissions(dir.file("data.bin"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    DataStore store(dir.path(), alice);

    const auto contacts = store.all_contacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0], (Contact{BOB,
                                    "Bob",
                                    "RFv5pvgc921FaceVVhrnX_Blx8kOrHCUC3_fRRyUp0Q",
                                    "D183-F9F1-1484-A94B-6BF0-1583",
                                    1765000000000,
                                    {"https://relay-one.example/tavrune-relay/"}}));
    const auto messages = store.for_peer(BOB);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              (ChatMessage{"3f2a9c1e-7b4", BOB, "out", "Salut Bob ✓", 1765000001000, STATUS_SENT,
                           false, 0, 0, "https://relay-one.example/tavrune-relay/"}));
    EXPECT_EQ(messages[1], (ChatMessage{"0a1b2c3d-4e5", BOB, "in", "Re: ça va ?\n😀", 1765000002000,
                                        STATUS_RECEIVED, true, 1765000003000, 0, ""}));
    EXPECT_EQ(store.pending_seen_copy(), (PendingSeen{{BOB, {"0a1b2c3d-4e5"}}}));
    EXPECT_TRUE(store.is_ephemeral(BOB));
    EXPECT_TRUE(store.is_tombstoned(BOB, "ffffffff-000"));
    EXPECT_EQ(store.tombstones_copy().size(), 1u);

    // Saving unchanged data must reproduce the vector's plaintext byte for byte, including member
    // order, spacing and escaping.
    store.save();
    EXPECT_EQ(plaintext(), vec.at("store_file").at("plaintext").get<std::string>());
}

TEST_F(StoreTest, VectorIdentityFileUnlocksTheVectorStore) {
    const auto& vec = test::store_vectors();
    std::filesystem::copy_file(test::vectors_path("identity.json"), dir.file("identity.json"));
    std::filesystem::copy_file(test::vectors_path("data.bin"), dir.file("data.bin"));
    auto id = IdentityStore(dir.path())
                  .unlock(vec.at("identity_file").at("passphrase").get<std::string>());
    ASSERT_TRUE(id);
    DataStore store(dir.path(), *id);
    EXPECT_EQ(store.for_peer(BOB).size(), 2u);
}

// ---- Loading ----

TEST_F(StoreTest, NoFileMeansEmptyAndNothingWritten) {
    DataStore store(dir.path(), alice);
    EXPECT_TRUE(store.all_contacts().empty());
    EXPECT_TRUE(store.for_peer(BOB).empty());
    // Opening without a file creates nothing.
    EXPECT_FALSE(dir.exists("data.bin"));
    store.set_ephemeral(BOB, false);
    // The first change writes the whole document: v, then every section in this order and spacing,
    // even when empty.
    EXPECT_EQ(plaintext(), R"({"v": 1, "contacts": [], "messages": [], "pending_seen": {}, )"
                           R"("ephemeral_conv": {")" +
                               BOB + R"(": false}, "tombstones": []})");
}

TEST_F(StoreTest, FixtureFilesAreRefused) {
    // The other identity's store is sound: it opens under its own key.
    Identity bob = test::vector_identity("bob");
    {
        StoreTempDir bobs;
        std::filesystem::copy_file(test::data_path("store_of_bob.bin"), bobs.file("data.bin"));
        EXPECT_EQ(DataStore(bobs.path(), bob).all_contacts().size(), 1u);
    }
    // The three files are another identity's store, a 12-byte file and a truncated one. All of
    // them must fail decryption with CryptoError.
    for (const char* name : {"store_of_bob.bin", "store_12_bytes.bin", "store_truncated.bin"}) {
        SCOPED_TRACE(name);
        const std::string content = read_file(test::data_path(name));
        dir.put("data.bin", content);
        EXPECT_THROW(DataStore(dir.path(), alice), CryptoError);
        EXPECT_EQ(file(), content);  // left untouched
    }
}

struct BadPlaintext {
    const char* name;
    std::string text;
};

// Each parameter is a properly sealed plaintext, so decryption succeeds and only decoding can
// fail.
class StoreRefuses : public StoreTest, public ::testing::WithParamInterface<BadPlaintext> {};

TEST_P(StoreRefuses, MalformedPlaintext) {
    put_plaintext(GetParam().text);
    const std::string before = file();
    EXPECT_THROW(DataStore(dir.path(), alice), DecodeError);
    EXPECT_EQ(file(), before);
}

// C and M are minimal valid contact and message objects, left unclosed so that each case can add
// members before the closing brace.
const std::string C = R"({"short_id": "A", "display_name": "a", "public_key_b64": "k", )"
                      R"("fingerprint": "f")";
const std::string M = R"({"id": "1", "peer_id": "A", "direction": "in", "body": "b", "ts": 5)";

// Contacts and messages reject unknown members, missing required members and wrong types, and
// collections must have their expected JSON type. The test name comes from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreRefuses,
    ::testing::Values(
        BadPlaintext{"not_json", R"({"v": 1, "contacts": [)"},
        BadPlaintext{"invalid_utf8", "{\"v\": 1, \"tombstones\": [\"\xC3\x28\"]}"},
        BadPlaintext{"top_level_array", "[]"},
        BadPlaintext{"contact_unknown_member", R"({"contacts": [)" + C + R"(, "extra": 1}]})"},
        BadPlaintext{"contact_without_fingerprint",
                     R"({"contacts": [{"short_id": "A", "display_name": "a", )"
                     R"("public_key_b64": "k"}]})"},
        BadPlaintext{"contact_relays_not_texts", R"({"contacts": [)" + C + R"(, "relays": [1]}]})"},
        BadPlaintext{"message_without_status", R"({"messages": [)" + M + "}]}"},
        BadPlaintext{"message_unknown_member",
                     R"({"messages": [)" + M + R"(, "status": "s", "color": "red"}]})"},
        BadPlaintext{"message_ts_not_integer", R"({"messages": [{"id": "1", "peer_id": "A", )"
                                               R"("direction": "in", "body": "b", "ts": 5.5, )"
                                               R"("status": "s"}]})"},
        BadPlaintext{"message_ephemeral_not_bool",
                     R"({"messages": [)" + M + R"(, "status": "s", "ephemeral": 1}]})"},
        BadPlaintext{"messages_not_list", R"({"messages": {}})"},
        BadPlaintext{"pending_not_texts", R"({"pending_seen": {"A": [1]}})"},
        BadPlaintext{"flags_not_bool", R"({"ephemeral_conv": {"A": "yes"}})"},
        BadPlaintext{"tombstones_not_list", R"({"tombstones": "A|1"})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StoreTest, MissingOptionalFieldsAndCollectionsTakeDefaults) {
    // Unlike the members of a contact, an unknown top-level member ("x") is ignored. A
    // pending_seen of null and a missing v are both accepted.
    put_plaintext(R"({"contacts": [)" + C + R"(}], "messages": [)" + M +
                  R"(, "status": "s"}], "pending_seen": null, "ephemeral_conv": {}, "x": 1})");
    DataStore store(dir.path(), alice);
    // Missing optional members take defaults: 0 for the number and an empty relay list.
    EXPECT_EQ(store.all_contacts().at(0), (Contact{"A", "a", "k", "f", 0, {}}));
    EXPECT_EQ(store.for_peer("A").at(0),
              (ChatMessage{"1", "A", "in", "b", 5, "s", false, 0, 0, ""}));
    EXPECT_TRUE(store.pending_seen_copy().empty());
    EXPECT_FALSE(store.is_ephemeral("A"));
}

// ---- Saving ----

TEST_F(StoreTest, SavesAreFreshlySealedAndBodiesRoundTrip) {
    // The body mixes non-ASCII text, a no-break space, quotes, a backslash, control characters and
    // DEL, to exercise every escaping rule.
    const std::string body = "Zoé\u00a0dit « bonjour » 👋\nligne 2\r\n\t\"fin\" \\ \x01\b\f\x1f\x7f";
    {
        DataStore store(dir.path(), alice);
        store.append(msg("m1", BOB, "in", body));
        const std::string first = file();
        store.save();
        EXPECT_NE(file(), first);  // fresh nonce
    }
    EXPECT_EQ(DataStore(dir.path(), alice).for_peer(BOB).at(0).body, body);
    const std::string written =
        "\"body\": \"Zoé\u00a0dit « bonjour » 👋\\nligne 2\\r\\n\\t\\\"fin\\\" \\\\ "
        "\\u0001\\b\\f\\u001f\x7f\"";
    EXPECT_NE(plaintext().find(written), std::string::npos) << plaintext();
}

TEST_F(StoreTest, TrimsToTheLastMessagesAndTombstones) {
    std::string messages;
    // 1000 messages and 2000 tombstones: the store is loaded exactly at both caps.
    for (int i = 0; i < 1000; ++i)
        messages += std::string(i ? ", " : "") + R"({"id": "m)" + std::to_string(i) +
                    R"(", "peer_id": ")" + BOB +
                    R"(", "direction": "out", "body": "", "ts": 1, "status": "queued"})";
    std::string stones;
    for (int i = 0; i < 2000; ++i)
        stones += std::string(i ? ", \"" : "\"") + BOB + "|t" + std::to_string(i) + "\"";
    put_plaintext(R"({"messages": [)" + messages + R"(], "tombstones": [)" + stones + "]}");

    DataStore store(dir.path(), alice);
    EXPECT_EQ(store.for_peer(BOB).size(), 1000u);
    EXPECT_TRUE(store.is_tombstoned(BOB, "t0"));
    // The 1001st message pushes out the first one, queued as it is.
    store.append(msg("m1000", "TAV-OTHER", "in"));
    // The cap counts messages of all peers together. A message for another peer pushes out Bob's
    // oldest, even though it is still queued.
    EXPECT_FALSE(store.find_message("m0"));
    EXPECT_TRUE(store.find_message("m1"));
    // This append pushes out m1, so after reloading Bob's first message is m2 and the total is
    // still 1000.
    store.append(msg("r", BOB, "in"));
    store.mark_read(BOB);
    store.set_ephemeral(BOB, true);
    auto reloaded_msgs = [&] {
        DataStore again(dir.path(), alice);
        return std::make_pair(again.for_peer(BOB), again.for_peer("TAV-OTHER"));
    };
    {
        auto [bobs, other] = reloaded_msgs();
        EXPECT_EQ(bobs.size() + other.size(), 1000u);
        EXPECT_EQ(bobs.front().id, "m2");
    }
    // One more tombstone drops the oldest.
    store.update("r", {.ephemeral = true});
    // mark_read set a read time on r, so setting ephemeral makes it purgeable. Purging tombstones
    // it, which gives 2001 tombstones and drops t0.
    EXPECT_EQ(store.purge_read_ephemeral(BOB), 1);
    EXPECT_FALSE(store.is_tombstoned(BOB, "t0"));
    EXPECT_TRUE(store.is_tombstoned(BOB, "r"));
    DataStore again(dir.path(), alice);
    EXPECT_EQ(again.tombstones_copy().size(), 2000u);
    // After trimming, the oldest tombstone kept is t1, stored as "peer|id".
    EXPECT_EQ(again.tombstones_copy().front(), BOB + "|t1");
}

TEST_F(StoreTest, FailedSaveKeepsTheChangeForTheNextSave) {
    DataStore store(dir.path(), alice);
    store.upsert_contact(contact(BOB, "Bob"));
    // While blocked, every save fails and each mutating call throws FileError.
    dir.block("data.bin");
    EXPECT_THROW(store.append(msg("m1", BOB, "in")), FileError);
    EXPECT_THROW(store.mark_read(BOB), FileError);
    EXPECT_THROW(store.add_pending_seen(BOB, {"m1"}), FileError);
    // The change stays in memory despite the failed save: the message is there and unread is 0, so
    // mark_read took effect.
    EXPECT_EQ(store.for_peer(BOB).size(), 1u);
    EXPECT_EQ(store.unread(BOB), 0);
    dir.unblock("data.bin");
    // Nothing was written while blocked. The next successful save, from set_ephemeral, carries
    // every earlier change.
    EXPECT_FALSE(dir.exists("data.bin"));
    store.set_ephemeral(BOB, true);

    DataStore again(dir.path(), alice);
    ASSERT_EQ(again.for_peer(BOB).size(), 1u);
    EXPECT_GT(again.for_peer(BOB)[0].read_at, 0);
    EXPECT_EQ(again.pending_seen_for(BOB), std::vector<std::string>{"m1"});
    EXPECT_TRUE(again.is_ephemeral(BOB));
}

// ---- Contacts ----

TEST_F(StoreTest, ContactsSortByLowerCaseNameStably) {
    DataStore store(dir.path(), alice);
    // all_contacts() sorts by lower-cased name, and equal names keep their insertion order.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"1", "bob"},
                                                                                   {"2", "Émile"},
                                                                                   {"3", "Alice"},
                                                                                   {"4", "BOB"},
                                                                                   {"5", "émile"},
                                                                                   {"6", "Zoé"}})
        store.upsert_contact(contact(id, name));
    std::vector<std::string> order;
    for (const auto& c : store.all_contacts())
        order.push_back(c.short_id);
    // Lower-cased code point order: "alice" < "bob" = "bob" < "zoé" < "émile" = "émile".
    EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "4", "6", "2", "5"}));

    // Replacing keeps the place in the file's order.
    store.upsert_contact(contact("1", "Bobby"));
    DataStore again(dir.path(), alice);
    EXPECT_EQ(again.find_contact("1")->display_name, "Bobby");
    // The file keeps insertion order: contact "1" stays first after being replaced, and sorting
    // applies only to what all_contacts() returns.
    EXPECT_NE(plaintext().find(R"("contacts": [{"short_id": "1", "display_name": "Bobby")"),
              std::string::npos);
    EXPECT_FALSE(again.find_contact("9"));
}

TEST_F(StoreTest, ResultsAreCopies) {
    DataStore store(dir.path(), alice);
    store.upsert_contact(contact(BOB, "Bob"));
    store.append(msg("m1", BOB, "in"));
    auto contacts = store.all_contacts();
    contacts[0].display_name = "changed";
    auto messages = store.for_peer(BOB);
    messages[0].body = "changed";
    // Editing the returned vectors leaves the store unchanged.
    EXPECT_EQ(store.find_contact(BOB)->display_name, "Bob");
    EXPECT_EQ(store.find_message("m1")->body, "x");
}

TEST_F(StoreTest, RemoveContactTakesItsConversationButNotTombstones) {
    DataStore store(dir.path(), alice);
    store.upsert_contact(contact(BOB, "Bob"));
    store.upsert_contact(contact("TAV-C", "Carol"));
    store.append(msg("m1", BOB, "in"));
    store.append(msg("m2", "TAV-C", "in"));
    store.add_pending_seen(BOB, {"m1"});
    store.set_ephemeral(BOB, true);
    // Only the named fields are set. With ephemeral true and a read time, the purge below
    // tombstones m1 and removes it.
    store.update("m1", {.ephemeral = true, .read_at = 5});
    store.purge_read_ephemeral(BOB);
    store.append(msg("m3", BOB, "out"));
    // Removing the contact takes its messages (m3), its pending_seen entry and its ephemeral flag.
    // Carol's data and m1's tombstone are kept.
    store.remove_contact(BOB);
    DataStore again(dir.path(), alice);
    EXPECT_FALSE(again.find_contact(BOB));
    EXPECT_TRUE(again.for_peer(BOB).empty());
    EXPECT_TRUE(again.pending_seen_for(BOB).empty());
    EXPECT_FALSE(again.is_ephemeral(BOB));
    EXPECT_TRUE(again.is_tombstoned(BOB, "m1"));
    EXPECT_EQ(again.for_peer("TAV-C").size(), 1u);
}

// ---- Messages ----

TEST_F(StoreTest, LookupsByConversationAndId) {
    DataStore store(dir.path(), alice);
    store.append(msg("a", BOB, "out", "first"));
    store.append(msg("b", "TAV-C", "in"));
    // The same id may appear in two conversations. find_message returns the first one appended,
    // with body "first".
    store.append(msg("a", "TAV-C", "in", "second"));
    store.append(msg("c", BOB, "in"));
    EXPECT_EQ(ids_of(store.for_peer(BOB)), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(store.has(BOB, "a"));
    EXPECT_TRUE(store.has("TAV-C", "a"));
    EXPECT_FALSE(store.has(BOB, "b"));
    EXPECT_EQ(store.find_message("a")->body, "first");
    EXPECT_FALSE(store.find_message("z"));
    // Only outgoing queued messages are listed. Incoming ones start as received.
    EXPECT_EQ(ids_of(store.queued_out()), std::vector<std::string>{"a"});
}

TEST_F(StoreTest, UpdateSetsFieldsOnEveryMessageWithTheId) {
    DataStore store(dir.path(), alice);
    store.append(msg("a", BOB, "out"));
    store.append(msg("a", "TAV-C", "out"));
    store.append(msg("b", BOB, "out"));
    // Every message with id "a" is updated, whatever its peer. Fields that are not named, such as
    // body, are untouched.
    store.update("a", {.status = STATUS_SENT, .relay = "https://r.example/"});
    for (const auto& m : DataStore(dir.path(), alice).queued_out())
        EXPECT_EQ(m.id, "b");
    EXPECT_EQ(store.for_peer("TAV-C")[0].relay, "https://r.example/");
    EXPECT_EQ(store.for_peer(BOB)[0].body, "x");

    const std::string before = file();
    // An unknown id still triggers a save. A fresh nonce makes the bytes differ even though the
    // content is the same.
    store.update("nobody", {.status = STATUS_SENT});
    EXPECT_NE(file(), before);  // rewritten all the same
}

TEST_F(StoreTest, DeleteForPeer) {
    DataStore store(dir.path(), alice);
    store.upsert_contact(contact(BOB, "Bob"));
    store.append(msg("a", BOB, "out"));
    store.append(msg("b", "TAV-C", "in"));
    store.append(msg("c", BOB, "in"));
    store.add_pending_seen(BOB, {"c"});
    store.add_pending_seen("TAV-C", {"b"});
    store.set_ephemeral(BOB, true);
    // Returns the removed messages in their stored order, for this peer only.
    EXPECT_EQ(ids_of(store.delete_for_peer(BOB)), (std::vector<std::string>{"a", "c"}));

    // A conversation without messages: empty result, receipts dropped, rest kept, rewritten.
    store.add_pending_seen(BOB, {"old"});
    const std::string before = file();
    // Even with no messages left, the call rewrites the file and drops that peer's pending_seen.
    EXPECT_TRUE(store.delete_for_peer(BOB).empty());
    EXPECT_NE(file(), before);
    DataStore again(dir.path(), alice);
    EXPECT_TRUE(again.pending_seen_for(BOB).empty());
    EXPECT_TRUE(again.find_contact(BOB));
    EXPECT_TRUE(again.is_ephemeral(BOB));
    EXPECT_EQ(ids_of(again.for_peer("TAV-C")), std::vector<std::string>{"b"});
    // The other peer's pending_seen entry survives the deletion.
    EXPECT_EQ(again.pending_seen_copy(), (PendingSeen{{"TAV-C", {"b"}}}));
}

TEST_F(StoreTest, WipeEmptiesMemoryAndDeletesTheFile) {
    DataStore store(dir.path(), alice);
    store.upsert_contact(contact(BOB, "Bob"));
    store.append(msg("a", BOB, "in"));
    store.wipe();
    EXPECT_FALSE(dir.exists("data.bin"));
    EXPECT_TRUE(store.all_contacts().empty());
    EXPECT_TRUE(store.for_peer(BOB).empty());
    store.wipe();  // nothing left to delete: not an error
}

}  // namespace
