// Deposits per second from the relay client to a local tavrune-relay over loopback, against
// the floor: bare libcurl POSTs of the same bodies to the same node, one connection each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/relay_process.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/relayclient.h"

using namespace tavrune;

namespace {

test::RelayProcess& node() {
    static const std::unique_ptr<test::RelayProcess> process = [] {
        test::trust_test_ca();
        return std::make_unique<test::RelayProcess>();
    }();
    return *process;
}

struct Deposit {
    std::string mailbox;
    std::string id;
    std::string blob;
    std::string dh;
};

// A fresh recipient every 500 deposits keeps each mailbox under the node's cap.
Deposit next_deposit() {
    static int counter = 0;
    static std::string mailbox;
    static const std::string blob = cryptobox::b64(cryptobox::random_bytes(600));
    if (counter % 500 == 0) mailbox = cryptobox::hex(cryptobox::random_bytes(32));
    const std::string id = "b" + std::to_string(counter++);
    return {mailbox, id, blob, cryptobox::hex(cryptobox::random_bytes(32))};
}

size_t discard(char*, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(size * count, ' ');
    return size * count;
}

void BM_ClientDeposit(benchmark::State& state) {
    const std::string url = node().url();
    for (auto _ : state) {
        const Deposit d = next_deposit();
        if (!relayclient::deposit(url, d.mailbox, d.id, d.blob, 259200, d.dh))
            state.SkipWithError("deposit refused");
    }
    state.SetItemsProcessed(state.iterations());
}

// The unavoidable cost: connection, TLS handshake with verification, one POST, one reply.
void BM_BareCurlPost(benchmark::State& state) {
    const std::string url = node().url();
    const std::string ca = test::test_pki().ca;
    for (auto _ : state) {
        const Deposit d = next_deposit();
        const std::string body = R"({"op":"deposit","to":")" + d.mailbox + R"(","id":")" + d.id +
                                 R"(","blob":")" + d.blob + R"(","ttl":259200,"dh":")" + d.dh +
                                 "\"}";
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
        std::string reply;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
        const CURLcode rc = curl_easy_perform(h.get());
        long status = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK || status != 200) state.SkipWithError("bare POST failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Alternated so that both sides see the same load on a shared machine.
BENCHMARK(BM_BareCurlPost)->UseRealTime()->Iterations(200);
BENCHMARK(BM_ClientDeposit)->UseRealTime()->Iterations(200);
BENCHMARK(BM_BareCurlPost)->UseRealTime()->Iterations(200);
BENCHMARK(BM_ClientDeposit)->UseRealTime()->Iterations(200);
BENCHMARK(BM_BareCurlPost)->UseRealTime()->Iterations(200);
BENCHMARK(BM_ClientDeposit)->UseRealTime()->Iterations(200);

BENCHMARK_MAIN();
