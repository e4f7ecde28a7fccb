// Opening a page of envelopes: one key agreement per contact and envelope, against keys derived
// once for the page. Every envelope comes from the last of the contacts, the worst case of the
// trial order.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/wire.h"

using namespace tavrune;

namespace {

// CONTACTS is the length of the contact list handed to every open, and PAGE is the number of
// envelopes opened in one timed iteration, so one iteration of either benchmark performs 500
// opens.
constexpr std::size_t CONTACTS = 200;
constexpr std::size_t PAGE = 500;

// The default member initializers run before the constructor body, so `me` and `my_id` already
// exist when the envelopes are sealed to them.
struct Page {
    cryptobox::KeyPair me = cryptobox::generate_keypair();
    std::string my_id = cryptobox::short_id(me.public_key);
    std::vector<Contact> contacts;
    std::vector<std::string> envelopes;

    Page() {
        // Declared outside the loop so that, once the loop ends, it still holds the last generated
        // key pair, the same one that contacts.back() was built from.
        cryptobox::KeyPair sender;
        for (std::size_t i = 0; i < CONTACTS; ++i) {
            sender = cryptobox::generate_keypair();
            // The fields follow Contact's declaration order; display names run "c0" to "c199".
            contacts.push_back({cryptobox::short_id(sender.public_key),
                                "c" + std::to_string(i),
                                cryptobox::b64(sender.public_key),
                                cryptobox::fingerprint(sender.public_key),
                                0,
                                {}});
        }
        // Taken from the contact entry rather than recomputed, so the id sealed into each envelope
        // and the id check() expects are one and the same string.
        const std::string sender_id = contacts.back().short_id;
        // The last argument is true when i % 3 == 0, which is 0, 3, …, 498: 167 of the 500
        // envelopes.
        for (std::size_t i = 0; i < PAGE; ++i)
            envelopes.push_back(wire::seal_message(sender.private_key, sender_id, me.public_key,
                                                   my_id, "message " + std::to_string(i),
                                                   i % 3 == 0));
    }
};

// A function-local static is built on first call, once per process. main calls it before any
// benchmark runs, so key generation and sealing are never timed.
const Page& page() {
    static const Page p;
    return p;
}

// Throws when opening fails or yields another contact, so a benchmark that opened nothing, or
// opened the wrong thing, aborts instead of reporting a time.
void check(const std::optional<wire::Opened>& opened, const Page& p) {
    if (!opened || opened->peer_id != p.contacts.back().short_id)
        throw std::runtime_error("envelope not opened by its sender's key");
}

// Each call receives the private key and all 200 contacts, so whatever per-contact work
// open_envelope needs is repeated for each of the 500 envelopes.
void BM_OpenPagePlain(benchmark::State& state) {
    const Page& p = page();
    for (auto _ : state) {
        for (const auto& env : p.envelopes) {
            auto opened = wire::open_envelope(p.me.private_key, p.my_id, p.contacts, env);
            check(opened, p);
            // Keeps the result observable, so the compiler cannot drop the call as dead code.
            benchmark::DoNotOptimize(opened);
        }
    }
    // Counts envelopes, not pages; for example, 10 iterations report 5000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PAGE));
}

// The keys are rebuilt inside the timed loop and then shared by all 500 opens of that iteration.
void BM_OpenPageWithKeys(benchmark::State& state) {
    const Page& p = page();
    for (auto _ : state) {
        // The keys are part of the page's cost: the engine derives them once per poll.
        const auto keys = wire::conversation_keys(p.me.private_key, p.contacts);
        for (const auto& env : p.envelopes) {
            auto opened = wire::open_envelope_with_keys(p.my_id, keys, env);
            check(opened, p);
            benchmark::DoNotOptimize(opened);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PAGE));
}

// Each benchmark runs for at least two seconds of measurement, and its times are shown in
// milliseconds per page.
BENCHMARK(BM_OpenPagePlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenPageWithKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time per page of each run, to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Aggregate rows and runs with zero iterations are skipped, the latter also to avoid a
    // division by zero. Accumulated seconds times 1e3 over iterations gives milliseconds per page;
    // for example, 3.0 s over 60 iterations gives 50 ms. A later run with the same function name
    // overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                per_page_ms[run.run_name.function_name] = {
                    run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations),
                    run.cpu_accumulated_time * 1e3 / static_cast<double>(run.iterations)};
        // Forwarding keeps the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    struct Times {
        double real_ms, cpu_ms;
    };
    std::map<std::string, Times> per_page_ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any unknown flag ends the program with code 1 before anything is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    page();  // built before timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // If a filter left either benchmark out, its lookup fails and no ratio is printed.
    const auto plain = reporter.per_page_ms.find("BM_OpenPagePlain");
    const auto fast = reporter.per_page_ms.find("BM_OpenPageWithKeys");
    if (plain != reporter.per_page_ms.end() && fast != reporter.per_page_ms.end()) {
        // The ratio is keys over plain, as a percentage; for example, plain 400 ms and keys 12 ms
        // give 3.00%.
        const auto& [p, f] = std::pair{plain->second, fast->second};
        std::printf(
            "page of %zu envelopes, %zu contacts (target: precomputed keys at most 5%% of "
            "plain)\n  real time: plain %.1f ms, precomputed keys %.1f ms, ratio %.2f%%\n"
            "  CPU time:  plain %.1f ms, precomputed keys %.1f ms, ratio %.2f%%\n",
            PAGE, CONTACTS, p.real_ms, f.real_ms, 100.0 * f.real_ms / p.real_ms, p.cpu_ms, f.cpu_ms,
            100.0 * f.cpu_ms / p.cpu_ms);
    }
    benchmark::Shutdown();
    return 0;
}
