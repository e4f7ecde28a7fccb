// Unlocking the identity against the one cost it cannot avoid: PBKDF2-HMAC-SHA-256 with 120000
// iterations. Prints both times and their ratio (target: within 1.05).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/paths.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"

namespace {

// Both benchmarks use this passphrase; BM_Unlock needs it to open the identity copied from the
// test vectors.
const char* const PASSPHRASE = "phrase d'essai é";

// Uses a fixed 16-byte salt, 120000 iterations, SHA-256 and a 32-byte output, which is the
// reference cost that unlock is measured against.
void BM_Pbkdf2Bare(benchmark::State& state) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char out[32];
    const std::string pass = PASSPHRASE;
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt, sizeof salt, 120000,
                          EVP_sha256(), sizeof out, out);
        // Keeps `out` observable, so the derivation cannot be optimized away.
        benchmark::DoNotOptimize(out);
    }
}

// Copies the vector identity into a fresh temporary store, unlocks it once per iteration, then
// removes the directory after the loop.
void BM_Unlock(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrune-bench-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    const tavrune::IdentityStore store(dir);
    tavrune::_atomic_write(store.path,
                           tavrune::read_file(tavrune::test::vectors_path("identity.json")));
    for (auto _ : state) {
        auto id = store.unlock(PASSPHRASE);
        // An errored run is ignored by RatioReporter, so a failed unlock never supplies a minimum.
        if (!id) state.SkipWithError("the vector identity did not unlock");
        benchmark::DoNotOptimize(id);
    }
    std::filesystem::remove_all(dir);
}

// Alternating runs so that both see the same machine load; the minimum of each is compared.
BENCHMARK(BM_Pbkdf2Bare)->Unit(benchmark::kMillisecond)->Repetitions(7);
// Seven repetitions each give seven iteration runs per benchmark, from which the reporter keeps
// the fastest.
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->Repetitions(7);

// Keeps the fastest time (real and CPU) per benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Aggregate rows (mean, median, deviation) and errored runs are skipped. The adjusted times
    // are per iteration, in the run's unit, here milliseconds.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            keep_min(best_real, run.run_name.function_name, run.GetAdjustedRealTime());
            keep_min(best_cpu, run.run_name.function_name, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best_real, best_cpu;

  private:
    // emplace inserts the first time for a name; after that, only a smaller value replaces the
    // stored one. For example, 95.1, then 93.8, then 94.2 keeps 93.8.
    static void keep_min(std::map<std::string, double>& best, const std::string& name, double t) {
        auto [it, added] = best.emplace(name, t);
        if (!added && t < it->second) it->second = t;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions by default, so that a burst of load elsewhere hits both sides.
    std::vector<char*> args(argv, argv + argc);
    // Inserted right after the program name, or at the front when argc is 0, ahead of the caller's
    // own arguments.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave.data());
    // Initialize takes the count by pointer and removes the flags it recognizes from `args`.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The same comparison is made twice, first on real times and then on CPU times.
    for (const auto* best : {&reporter.best_real, &reporter.best_cpu}) {
        const auto bare = best->find("BM_Pbkdf2Bare");
        const auto unlock = best->find("BM_Unlock");
        // If either benchmark has no valid run, for example because a filter excluded it or every
        // repetition errored, the program exits with code 1 and prints nothing.
        if (bare == best->end() || unlock == best->end()) return 1;
        // Prints the unlock time over the bare time; for example, 98 ms over 95 ms gives 1.032x.
        std::printf("%s time: unlock %.2f ms / bare PBKDF2 %.2f ms = %.3fx (target <= 1.05x)\n",
                    best == &reporter.best_real ? "real" : "cpu", unlock->second, bare->second,
                    unlock->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
