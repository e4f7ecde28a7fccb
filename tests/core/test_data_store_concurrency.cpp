// The interface thread and the network worker using one store at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "support/store_identities.h"
#include "support/store_temp_dir.h"
#include "tavrune_desktop/core/data_store.h"

using namespace tavrune;

namespace {

const std::string BOB = "TAV-D183F9F1";
const std::string CAROL = "TAV-0000CA20";
constexpr int N = 350;  // per thread: about 3 000 saving operations in all, under the 1000 cap

// Every message is BOB's, with body corps plus the id and ts 1. Outgoing ones start queued, so
// deliver_all has something to send.
ChatMessage message(const std::string& id, const std::string& dir) {
    return {id, BOB, dir, "corps " + id, 1, dir == "out" ? STATUS_QUEUED : STATUS_RECEIVED, false,
            0,  0,   ""};
}

// Sends queued messages and applies the peer's receipt for each, like delivery and a poll.
void deliver_all(DataStore& store) {
    // Works on a snapshot of the queue: each message is marked sent, then its receipt stamps
    // seen_at, while the interface thread keeps writing.
    for (const ChatMessage& q : store.queued_out()) {
        store.update(q.id, {.status = STATUS_SENT, .relay = "https://r.example/"});
        store.apply_seen(BOB, {q.id});
    }
}

// Both threads call the one DataStore with no lock of their own. cleared is touched only by the
// worker until the join.
TEST(DataStoreConcurrency, InterfaceAndWorkerLoseNothing) {
    test::StoreTempDir dir;
    const Identity alice = test::vector_identity("alice");
    DataStore store(dir.path(), alice);
    std::vector<std::string> cleared;  // receipts the worker "sent"

    std::thread interface([&] {
        for (int i = 0; i < N; ++i) {
            store.append(message("o" + std::to_string(i), "out"));
            const auto read = store.mark_read(BOB);
            if (!read.empty()) store.add_pending_seen(BOB, read);
            if (i % 25 == 0) store.set_ephemeral(CAROL, i % 50 == 0);
            (void)store.unread(BOB);
            (void)store.for_peer(BOB);
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < N; ++i) {
            const std::string id = "i" + std::to_string(i);
            // The has and tombstone check keeps each incoming id from being appended twice.
            if (!store.has(BOB, id) && !store.is_tombstoned(BOB, id))
                store.append(message(id, "in"));
            deliver_all(store);
            const auto pending = store.pending_seen_for(BOB);
            if (!pending.empty()) {
                // Clearing only the ids just read leaves any that the interface adds meanwhile for
                // a later pass.
                store.clear_pending_seen(BOB, pending);
                cleared.insert(cleared.end(), pending.begin(), pending.end());
            }
        }
    });
    interface.join();
    worker.join();
    // Messages appended during the threads' last passes may still be queued or unread, so this
    // final pass covers them before the checks.
    deliver_all(store);
    const auto last = store.mark_read(BOB);
    if (!last.empty()) store.add_pending_seen(BOB, last);

    DataStore again(dir.path(), alice);
    const auto all = again.for_peer(BOB);
    // The reloaded store must match the live one, so nothing stayed only in memory.
    EXPECT_EQ(all, store.for_peer(BOB));
    ASSERT_EQ(all.size(), 2u * N);
    std::vector<std::string> outs;
    std::vector<std::string> ins;
    for (const ChatMessage& m : all) {
        if (m.is_out()) {
            outs.push_back(m.id);
            EXPECT_EQ(m.status, STATUS_SENT) << m.id;
            EXPECT_GT(m.seen_at, 0) << m.id;
        } else {
            ins.push_back(m.id);
            EXPECT_GT(m.read_at, 0) << m.id;
        }
    }
    // Each thread appended its own ids in order, so in each direction the stored order must run
    // from 0 to N-1.
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(outs[static_cast<std::size_t>(i)], "o" + std::to_string(i));
        EXPECT_EQ(ins[static_cast<std::size_t>(i)], "i" + std::to_string(i));
    }
    // Every message read was either sent as a receipt or is still pending, exactly once.
    std::vector<std::string> receipts = cleared;
    const auto pending = again.pending_seen_for(BOB);
    receipts.insert(receipts.end(), pending.begin(), pending.end());
    std::sort(receipts.begin(), receipts.end());
    std::sort(ins.begin(), ins.end());
    // A read id that was missed or sent twice would break this equality after sorting.
    EXPECT_EQ(receipts, ins);
    // Trace: (349) / 25 = 13, which is odd, so false. The last call was at i = 325, and 325 % 50
    // is 25, which also sets false.
    EXPECT_EQ(again.is_ephemeral(CAROL), (N - 1) / 25 % 2 == 0);
}

}  // namespace
