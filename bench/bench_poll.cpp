// One poll of 500 envelopes from a local tavrune-relay, with 200 contacts: the engine's poll,
// which derives each contact's conversation key once per poll, against the same poll opening
// every envelope with a key agreement per contact tried. Every envelope comes from the contact
// tried last, the worst case of the trial order. The data directory is on a memory file system
// when there is one, so that the store's saves do not hide the opening cost behind disk syncs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/relay_process.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/engine.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;

namespace {

constexpr std::size_t CONTACTS = 200;
constexpr std::size_t ENVELOPES = 500;

std::string temp_dir() {
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tavrune-bench-poll-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct World {
    test::RelayProcess relay;
    std::string dir = temp_dir();
    Identity me = generate_identity("Moi");
    Identity sender;
    Settings settings{dir};
    DataStore data{dir, me};
    Engine engine{me, data, settings};
    std::vector<std::pair<std::string, std::string>> envelopes;  // id, blob

    World() {
        RelayChanges active;
        active.validated = true;
        settings.upsert_relay(relay.url(), active);
        for (std::size_t i = 0; i < CONTACTS; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Contact %03zu", i);
            Identity c = generate_identity(name);
            data.upsert_contact(
                {c.short_id, c.display_name, cryptobox::b64(c.public_key), c.fingerprint, 1, {}});
            if (i + 1 == CONTACTS) sender = std::move(c);
        }
        if (data.all_contacts().back().short_id != sender.short_id)
            throw std::runtime_error("the sender must be tried last");
        for (std::size_t i = 0; i < ENVELOPES; ++i) {
            const std::string id = wire::new_id();
            envelopes.emplace_back(
                id, wire::seal_message(sender.private_key, sender.short_id, me.public_key,
                                       me.short_id, "message " + std::to_string(i), i % 3 == 0));
        }
    }
    ~World() { std::filesystem::remove_all(dir); }

    // Untimed: empties the conversation and deposits the 500 envelopes again.
    void refill() {
        (void)data.delete_for_peer(sender.short_id);
        const std::string mailbox = relayproto::mailbox_id(me.public_key);
        for (const auto& [id, blob] : envelopes) {
            if (!relayclient::deposit(relay.url(), mailbox, id, blob))
                throw std::runtime_error("deposit refused");
        }
    }

    // The poll's steps as the engine runs them, but each envelope opened by trying every
    // contact with a fresh key agreement.
    int64_t poll_without_keys() {
        int64_t total = 0;
        for (const std::string& url : settings.active_relays()) {
            total += relayclient::fetch_all(
                url, me.private_key, me.public_key,
                [&](const std::vector<relayclient::Item>& page) {
                    std::vector<std::string> ids;
                    for (const relayclient::Item& item : page) {
                        const auto opened = wire::open_envelope(me.private_key, me.short_id,
                                                                data.all_contacts(), item.blob_b64);
                        if (opened && opened->kind == wire::KIND_MSG &&
                            !data.has(opened->peer_id, item.id) &&
                            !data.is_tombstoned(opened->peer_id, item.id)) {
                            data.append({item.id, opened->peer_id, "in", opened->body, now_ms(),
                                         STATUS_RECEIVED, opened->ephemeral, 0, 0, ""});
                            engine.emit(EventKind::incoming, opened->peer_id);
                        }
                        ids.push_back(item.id);
                    }
                    return ids;
                });
            RelayChanges status;
            status.status = "OK · relevé 00:00";
            (void)settings.update_relay(url, status);
        }
        engine.emit(EventKind::poll, PollSummary{total, 1, 1, 0});
        (void)data.purge_expired_sent_ephemeral(relayproto::DEFAULT_TTL_S * 1000);
        return total;
    }

    void drain_events() {
        while (engine.events.try_pop()) {
        }
    }
};

std::unique_ptr<World>& world_slot() {
    static std::unique_ptr<World> w;
    return w;
}

World& world() {
    if (!world_slot()) {
        test::trust_test_ca();
        world_slot() = std::make_unique<World>();
    }
    return *world_slot();
}

void check(int64_t fetched, World& w) {
    if (fetched != static_cast<int64_t>(ENVELOPES) ||
        w.data.for_peer(w.sender.short_id).size() != ENVELOPES)
        throw std::runtime_error("the poll did not store the 500 messages");
}

void BM_PollWithoutKeys(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.refill();
        state.ResumeTiming();
        const int64_t fetched = w.poll_without_keys();
        state.PauseTiming();
        check(fetched, w);
        w.drain_events();
        state.ResumeTiming();
    }
}

void BM_PollWithPerPollKeys(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.refill();
        state.ResumeTiming();
        const int64_t fetched = w.engine.poll_once();
        state.PauseTiming();
        check(fetched, w);
        w.drain_events();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PollWithoutKeys)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PollWithPerPollKeys)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Keeps the time per poll of each run, to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                per_poll_ms[run.run_name.function_name] =
                    run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_poll_ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    world();  // the node, the contacts and the envelopes are made before timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto slow = reporter.per_poll_ms.find("BM_PollWithoutKeys");
    const auto fast = reporter.per_poll_ms.find("BM_PollWithPerPollKeys");
    if (slow != reporter.per_poll_ms.end() && fast != reporter.per_poll_ms.end()) {
        std::printf(
            "poll of %zu envelopes, %zu contacts (target: per-poll keys at most 10%% of the "
            "time without)\n  without per-poll keys %.1f ms, with per-poll keys %.1f ms, "
            "ratio %.2f%%\n",
            ENVELOPES, CONTACTS, slow->second, fast->second, 100.0 * fast->second / slow->second);
    }
    world_slot().reset();  // stops the node and removes the data directory
    benchmark::Shutdown();
    return 0;
}
