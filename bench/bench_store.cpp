// Saving a full store (1000 messages, 2000 tombstones) against the cost it cannot avoid:
// writing and syncing a file of the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/store_identities.h"
#include "support/store_temp_dir.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/data_store.h"

using namespace tavrune;

namespace {

// Holds one loaded DataStore for alice in a temporary directory, plus random bytes as long as that
// store's saved file, for the baseline write.
struct FullStore {
    test::StoreTempDir dir;
    Identity alice = test::vector_identity("alice");
    std::unique_ptr<DataStore> store;
    Bytes same_size;  // random bytes as long as the store file

    FullStore() {
        // Written once as a file and loaded, rather than 3000 saving operations.
        std::string plain = R"({"v": 1, "contacts": [)";
        // Short ids are built from c % 10 followed by c; for example, c = 13 gives
        // "TAV-0000000313".
        for (int c = 0; c < 20; ++c)
            plain += std::string(c ? ", " : "") + R"({"short_id": "TAV-0000000)" +
                     std::to_string(c % 10) + std::to_string(c) +
                     R"(", "display_name": "Contact é )" + std::to_string(c) +
                     R"(", "public_key_b64": "EZE5AqP7Bp3OaFVlnHGR_-O2-nbv18lLAtkyQMFY3Xo", )"
                     R"("fingerprint": "CD97-D96F-E72A-2DDA-E502-D0F3", "added_at": )"
                     R"(1765000000000, "relays": ["https://relay-one.example/tavrune-relay/"]})";
        plain += R"(], "messages": [)";
        // Messages alternate between out (even i) and in (odd i). Since 10 divides 20, i % 10
        // equals (i % 20) % 10, so every peer_id matches one of the 20 contact ids; for example, i
        // = 33 gives "TAV-0000000313", the id of contact 13.
        for (int i = 0; i < 1000; ++i) {
            // Outgoing messages get STATUS_SENT and a relay URL; incoming ones get STATUS_RECEIVED
            // and an empty relay.
            const bool out = i % 2 == 0;
            plain += std::string(i ? ", " : "") + R"({"id": ")" +
                     cryptobox::hex(cryptobox::random_bytes(6)) + R"(", "peer_id": "TAV-0000000)" +
                     std::to_string(i % 10) + std::to_string(i % 20) + R"(", "direction": ")" +
                     (out ? "out" : "in") +
                     R"(", "body": "Bonjour, ça va ? On se retrouve à 18 h près de la gare 👋\n)"
                     R"(Réponds-moi quand tu peux.", "ts": 1765000001000, "status": ")" +
                     (out ? STATUS_SENT : STATUS_RECEIVED) +
                     R"(", "ephemeral": false, "read_at": 1765000003000, "seen_at": 0, )"
                     R"("relay": ")" +
                     (out ? "https://relay-one.example/tavrune-relay/" : "") + "\"}";
        }
        plain += R"(], "pending_seen": {}, "ephemeral_conv": {}, "tombstones": [)";
        for (int t = 0; t < 2000; ++t)
            plain += std::string(t ? ", " : "") + "\"TAV-00000001|" +
                     cryptobox::hex(cryptobox::random_bytes(6)) + "\"";
        plain += "]}";
        // The sealed file is put in place before the DataStore is constructed, so the constructor
        // loads these 3000 records.
        dir.put("data.bin", to_string(test::seal_store(alice, plain)));
        store = std::make_unique<DataStore>(dir.path(), alice);
        // Saving once makes data.bin the exact bytes this store writes, which can differ in length
        // from the hand-built text; the baseline size is therefore read only after this save.
        store->save();  // the file as this store writes it
        same_size = cryptobox::random_bytes(dir.read("data.bin").size());
    }

    // The unavoidable part: write the bytes and sync them.
    void write_and_sync() const {
        // The baseline file sits in the same directory as the store, so both writes go to the same
        // file system.
        const std::string p = dir.file("baseline.bin");
        // O_TRUNC makes each call start from an empty file, just as a full rewrite would.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) throw std::runtime_error("open");
        std::size_t done = 0;
        // write may accept fewer bytes than asked, so the loop continues from `done`. A return of
        // 0 is treated as an error, since it would otherwise loop forever.
        while (done < same_size.size()) {
            const ssize_t n = ::write(fd, same_size.data() + done, same_size.size() - done);
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
        // The sync is the dominant unavoidable cost being measured.
        if (::fsync(fd) != 0) throw std::runtime_error("fsync");
        ::close(fd);
    }
};

// Built on the first call, which each benchmark makes before its timing loop, so loading is never
// timed.
FullStore& full_store() {
    static FullStore s;
    return s;
}

void BM_SaveStore(benchmark::State& state) {
    FullStore& s = full_store();
    for (auto _ : state)
        s.store->save();
    // Reports the file size in bytes as a plain value, not as a rate.
    state.counters["bytes"] = static_cast<double>(s.same_size.size());
}
BENCHMARK(BM_SaveStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteAndSyncSameSize(benchmark::State& state) {
    FullStore& s = full_store();
    for (auto _ : state)
        s.write_and_sync();
    state.counters["bytes"] = static_cast<double>(s.same_size.size());
}
BENCHMARK(BM_WriteAndSyncSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both, alternated in one loop so that the disk's drift hits them alike; "ratio" is the target.
void BM_SaveOverWriteAndSync(benchmark::State& state) {
    FullStore& s = full_store();
    using Clock = std::chrono::steady_clock;
    Clock::duration save{};
    Clock::duration base{};
    for (auto _ : state) {
        // Three timestamps split each iteration: t0 to t1 is the save, and t1 to t2 is the
        // baseline write.
        const auto t0 = Clock::now();
        s.store->save();
        const auto t1 = Clock::now();
        s.write_and_sync();
        const auto t2 = Clock::now();
        save += t1 - t0;
        base += t2 - t1;
    }
    // This is a ratio of total times, not an average of per-iteration ratios; for example, 12 s of
    // saving against 10 s of baseline gives 1.2.
    state.counters["ratio"] =
        std::chrono::duration<double>(save).count() / std::chrono::duration<double>(base).count();
}
// At least three seconds, so that many alternating pairs are summed.
BENCHMARK(BM_SaveOverWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

// Defines main with the library's default reporter.
BENCHMARK_MAIN();
