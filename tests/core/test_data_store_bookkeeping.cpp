// Read marks, receipts, ephemeral flags and tombstones of the store.
#include <gtest/gtest.h>

#include <atomic>

#include "support/store_identities.h"
#include "support/store_temp_dir.h"
#include "tavrune_desktop/core/data_store.h"
#include "tavrune_desktop/core/relayproto.h"

using namespace tavrune;
using test::StoreTempDir;

namespace {

// Two peers, so that each per-conversation call can be checked against the messages of the other
// one.
const std::string BOB = "TAV-D183F9F1";
const std::string CAROL = "TAV-0000CA20";

// Every store in this file reads time through fixed_clock, so read_at and seen_at equal
// fixed_now.load() at the moment of the call. Tests move it forward with += to tell a first stamp
// from a later one.
std::atomic<int64_t> fixed_now{1'800'000'000'000};
int64_t fixed_clock() {
    return fixed_now.load();
}

// Builds a message with body x and ts 1000. A dir of out gets STATUS_SENT and anything else gets
// STATUS_RECEIVED; the two trailing fields stay zero and empty.
ChatMessage msg(const std::string& id, const std::string& peer, const std::string& dir,
                bool ephemeral = false, int64_t read_at = 0) {
    return {id,        peer,    dir, "x", 1000, dir == "out" ? STATUS_SENT : STATUS_RECEIVED,
            ephemeral, read_at, 0,   ""};
}

// Keeps the stored order, so comparisons check both which messages remain and their sequence.
std::vector<std::string> ids_of(const std::vector<ChatMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m.id);
    return out;
}

using Ids = std::vector<std::string>;

// Each test gets a fresh directory and alice's identity. store writes there, and reload() opens a
// second DataStore on the same path, so its answers come only from what was saved.
class Bookkeeping : public ::testing::Test {
  protected:
    // A rewrite changes the file's bytes (fresh nonce); no rewrite leaves them as they were.
    [[nodiscard]] std::string file() const {
        // Empty when data.bin has not been written, so a before/after comparison also holds before
        // the first save.
        return dir.exists("data.bin") ? dir.read("data.bin") : std::string();
    }
    [[nodiscard]] DataStore reload() const { return DataStore(dir.path(), alice, &fixed_clock); }

    StoreTempDir dir;
    Identity alice = test::vector_identity("alice");
    DataStore store{dir.path(), alice, &fixed_clock};
};

TEST_F(Bookkeeping, MarkReadMarksIncomingOnceWithOneTime) {
    store.append(msg("i1", BOB, "in"));
    store.append(msg("o1", BOB, "out"));
    store.append(msg("c1", CAROL, "in"));
    store.append(msg("i2", BOB, "in"));
    store.append(msg("i3", BOB, "in"));
    EXPECT_EQ(store.unread(BOB), 3);
    EXPECT_EQ(store.unread(CAROL), 1);
    EXPECT_EQ(store.unread("nobody"), 0);

    // Only BOB's incoming ids come back, in append order. o1 is outgoing and c1 belongs to CAROL,
    // so CAROL still has one unread.
    EXPECT_EQ(store.mark_read(BOB), (Ids{"i1", "i2", "i3"}));
    EXPECT_EQ(store.unread(BOB), 0);
    EXPECT_EQ(store.unread(CAROL), 1);
    // Read through a reload: incoming messages carry the clock value and outgoing ones keep
    // read_at 0.
    for (const auto& m : reload().for_peer(BOB))
        EXPECT_EQ(m.read_at, m.is_out() ? 0 : fixed_now.load()) << m.id;

    // Taken after the first save, so unchanged bytes prove that the second call did not rewrite
    // the file.
    const std::string before = file();
    EXPECT_TRUE(store.mark_read(BOB).empty());
    EXPECT_EQ(file(), before);  // nothing to mark: nothing written
}

TEST_F(Bookkeeping, ApplySeenDeletesEphemeralAndMarksTheOthers) {
    store.append(msg("e", BOB, "out", true));
    store.append(msg("o", BOB, "out"));
    store.append(msg("in", BOB, "in"));
    store.append(msg("o", CAROL, "out"));
    store.append(msg("keep", BOB, "out", true));

    const Ids receipt{"o", "e", "o", "in", "ghost"};
    // Trace of the receipt: e is outgoing ephemeral and is deleted, and o is outgoing and gets
    // stamped. The repeated o adds nothing, in is incoming and ghost is unknown, so the result is
    // one of each.
    EXPECT_EQ(store.apply_seen(BOB, receipt), std::make_pair(1, 1));
    DataStore again = reload();
    // keep is ephemeral too but absent from the receipt, so it stays. CAROL's o shares an id but
    // not the conversation.
    EXPECT_EQ(ids_of(again.for_peer(BOB)), (Ids{"o", "in", "keep"}));
    EXPECT_EQ(again.for_peer(BOB)[0].seen_at, fixed_now.load());
    EXPECT_EQ(again.for_peer(BOB)[1].seen_at, 0);    // incoming: not concerned
    EXPECT_EQ(again.for_peer(CAROL)[0].seen_at, 0);  // another conversation

    const std::string before = file();
    // Advancing the clock makes any second stamp visible. The repeat must return (0, 0), write
    // nothing and keep the first seen_at.
    fixed_now += 1000;
    EXPECT_EQ(store.apply_seen(BOB, receipt), std::make_pair(0, 0));
    EXPECT_EQ(file(), before);
    EXPECT_EQ(store.for_peer(BOB)[0].seen_at, fixed_now.load() - 1000);  // first receipt's time
}

TEST_F(Bookkeeping, PurgeReadEphemeralTombstonesOnlyReadIncomingEphemeral) {
    store.append(msg("gone", BOB, "in", true, 5));
    store.append(msg("unread", BOB, "in", true, 0));
    store.append(msg("ordinary", BOB, "in", false, 5));
    store.append(msg("gone", BOB, "out", true));  // same pair, outgoing: stays
    store.append(msg("mine", BOB, "out", true));
    store.append(msg("other", CAROL, "in", true, 5));
    store.append(msg("gone", BOB, "in", false, 0));  // same pair, incoming: goes too

    // Both incoming gone rows are removed, the read ephemeral one and the unread ordinary one with
    // the same id, yet the call returns 1; the tombstone list below holds the single pair. unread
    // is ephemeral but not read, ordinary is read but not ephemeral, and the outgoing rows stay.
    EXPECT_EQ(store.purge_read_ephemeral(BOB), 1);
    DataStore again = reload();
    EXPECT_EQ(ids_of(again.for_peer(BOB)), (Ids{"unread", "ordinary", "gone", "mine"}));
    EXPECT_TRUE(again.for_peer(BOB)[2].is_out());
    EXPECT_TRUE(again.is_tombstoned(BOB, "gone"));
    EXPECT_FALSE(again.is_tombstoned(BOB, "unread"));
    // Tombstones are stored as peer|id strings.
    EXPECT_EQ(again.tombstones_copy(), Ids{BOB + "|gone"});

    const std::string before = file();
    EXPECT_EQ(store.purge_read_ephemeral(BOB), 0);
    EXPECT_EQ(file(), before);

    // Without a peer: every conversation.
    EXPECT_EQ(store.purge_read_ephemeral(std::nullopt), 1);
    // With nullopt, CAROL's read ephemeral message other is the one row left to purge, and it is
    // tombstoned.
    EXPECT_TRUE(reload().is_tombstoned(CAROL, "other"));
}

TEST_F(Bookkeeping, PurgeExpiredSentEphemeralAtTheLimit) {
    // The limit in milliseconds is the relay TTL in seconds times 1000, pinned here to 259200000.
    const int64_t max_age = relayproto::DEFAULT_TTL_S * 1000;
    ASSERT_EQ(max_age, 259200000);
    const int64_t now = fixed_now.load();
    auto out = [&](const std::string& id, bool ephemeral, int64_t ts, const char* status) {
        ChatMessage m = msg(id, BOB, "out", ephemeral);
        m.ts = ts;
        m.status = status;
        return m;
    };
    // One millisecond past the limit: this message goes whatever its status, queued here and sent
    // below.
    store.append(out("old-queued", true, now - max_age - 1, STATUS_QUEUED));
    // Exactly at the limit: kept, so only ages strictly greater than max_age count.
    store.append(out("exact", true, now - max_age, STATUS_SENT));
    store.append(out("ordinary", false, 0, STATUS_SENT));
    ChatMessage in = msg("in", CAROL, "in", true);
    in.ts = 0;
    store.append(in);
    store.append(out("old-sent", true, now - max_age - 1, STATUS_SENT));

    // Trace: old-queued and old-sent are ephemeral, outgoing and older than max_age. exact sits at
    // the limit, ordinary is not ephemeral and in is incoming, so the count is 2 even though the
    // last two have ts 0.
    EXPECT_EQ(store.purge_expired_sent_ephemeral(max_age), 2);
    EXPECT_EQ(ids_of(reload().for_peer(BOB)), (Ids{"exact", "ordinary"}));
    EXPECT_EQ(reload().for_peer(CAROL).size(), 1u);

    const std::string before = file();
    EXPECT_EQ(store.purge_expired_sent_ephemeral(max_age), 0);
    EXPECT_EQ(file(), before);
}

TEST_F(Bookkeeping, PendingReceipts) {
    store.add_pending_seen(BOB, {"a", "b"});
    store.add_pending_seen(CAROL, {"z"});
    // Merging c, a, d, c after a, b gives a, b, c, d. Ids already present and repeats within one
    // call are skipped, and insertion order is kept for both ids and peers.
    store.add_pending_seen(BOB, {"c", "a", "d", "c"});
    EXPECT_EQ(reload().pending_seen_copy(),
              (PendingSeen{{BOB, {"a", "b", "c", "d"}}, {CAROL, {"z"}}}));

    // Only the given ids go, whatever was added meanwhile.
    store.clear_pending_seen(BOB, Ids{"b", "d", "ghost"});
    // b and d go, ghost is ignored, and a and c stay.
    EXPECT_EQ(reload().pending_seen_for(BOB), (Ids{"a", "c"}));
    store.clear_pending_seen(BOB, Ids{"a", "c"});
    // Clearing the last ids removes BOB's entry altogether.
    EXPECT_EQ(reload().pending_seen_copy(), (PendingSeen{{CAROL, {"z"}}}));
    // A re-created entry goes at the end of the map.
    store.add_pending_seen(BOB, {"e"});
    EXPECT_EQ(reload().pending_seen_copy(), (PendingSeen{{CAROL, {"z"}}, {BOB, {"e"}}}));
    // nullopt clears every pending id of that peer.
    store.clear_pending_seen(CAROL, std::nullopt);
    EXPECT_EQ(reload().pending_seen_copy(), (PendingSeen{{BOB, {"e"}}}));

    // Unknown conversations change nothing and still save.
    std::string before = file();
    store.clear_pending_seen("nobody", Ids{"e"});
    // A byte change proves a rewrite, since each save gets a fresh nonce.
    EXPECT_NE(file(), before);
    before = file();
    // An empty list also rewrites the file and adds no entry.
    store.add_pending_seen(BOB, {});
    EXPECT_NE(file(), before);
    EXPECT_EQ(reload().pending_seen_copy(), (PendingSeen{{BOB, {"e"}}}));
}

TEST_F(Bookkeeping, EphemeralFlags) {
    EXPECT_FALSE(store.is_ephemeral(BOB));
    store.set_ephemeral(BOB, true);
    EXPECT_TRUE(reload().is_ephemeral(BOB));
    store.set_ephemeral(BOB, false);
    EXPECT_FALSE(store.is_ephemeral(BOB));
    // Turning the flag off keeps an explicit false for BOB in the saved document rather than
    // dropping the key.
    EXPECT_NE(test::open_store(alice, as_bytes(file()))
                  .find(R"("ephemeral_conv": {")" + BOB + R"(": false})"),
              std::string::npos);
}

}  // namespace
