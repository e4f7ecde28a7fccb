#include "tavrune_desktop/core/https.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "tavrune_config.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/text.h"
#include "tavrune_desktop/package.h"

namespace tavrune::relayclient {
namespace {

std::mutex resource_mutex;
std::string resource_base = TAVRUNE_SOURCE_DIR;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw TransportError("curl_global_init failed");
    });
}

// Receives the body, keeping at most MAX_RESPONSE_BYTES + 1 bytes: one byte more than allowed
// is enough to know the reply is too big, and the transfer stops there.
struct BodySink {
    std::string body;
    bool too_big = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    const size_t room = MAX_RESPONSE_BYTES + 1 - sink->body.size();
    sink->body.append(data, std::min(n, room));
    if (sink->body.size() > MAX_RESPONSE_BYTES) {
        sink->too_big = true;
        return 0;  // anything but n aborts the transfer
    }
    return n;
}

// The trusted roots: the system's (where libcurl would look) plus the supplementary bundle.
// Parsing the system file costs far more than a loopback handshake, so the store is built once
// and shared by every request; it is rebuilt when the bundle changes.
class TrustStore {
  public:
    // A new reference to the current store, or nothing if none could be built.
    X509_STORE* acquire(CURL* probe_handle) {
        const std::optional<std::string> bundle = supplementary_ca_bundle();
        const std::string stamp = bundle ? *bundle + "|" + file_stamp(*bundle) : std::string();
        std::lock_guard lock(mutex_);
        if (!store_ || stamp != stamp_) {
            X509_STORE* fresh = build(probe_handle, bundle);
            if (!fresh) return nullptr;
            if (store_) X509_STORE_free(store_);
            store_ = fresh;
            stamp_ = stamp;
        }
        X509_STORE_up_ref(store_);
        return store_;
    }

  private:
    static std::string file_stamp(const std::string& path) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return "absent";
        const auto time = std::filesystem::last_write_time(path, ec);
        return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
    }

    static X509_STORE* build(CURL* h, const std::optional<std::string>& bundle) {
        X509_STORE* store = X509_STORE_new();
        if (!store) return nullptr;
        char* system_file = nullptr;
        char* system_dir = nullptr;
        curl_easy_getinfo(h, CURLINFO_CAINFO, &system_file);
        curl_easy_getinfo(h, CURLINFO_CAPATH, &system_dir);
        if (system_file) X509_STORE_load_file(store, system_file);
        if (system_dir) X509_STORE_load_path(store, system_dir);
        if (!system_file && !system_dir) X509_STORE_set_default_paths(store);
        // A missing or unreadable bundle, or a bad certificate in it, is ignored.
        if (bundle) {
            if (BIO* bio = BIO_new_file(bundle->c_str(), "r")) {
                while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
                    X509_free(cert);
                }
                BIO_free(bio);
            }
        }
        ERR_clear_error();  // the end of a PEM file reads as an error; libcurl must not see it
        return store;
    }

    std::mutex mutex_;
    X509_STORE* store_ = nullptr;
    std::string stamp_;
};

TrustStore trust_store;

// Hands the shared store to the connection's TLS context (the context takes its own reference).
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}

struct HeaderList {
    curl_slist* list = nullptr;
    void add(const char* line) {
        curl_slist* grown = curl_slist_append(list, line);
        if (!grown) throw TransportError("out of memory");
        list = grown;
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

bool is_truthy(const json_text::Json& v) {
    using T = json_text::Json::value_t;
    switch (v.type()) {
        case T::boolean:
            return v.get<bool>();
        case T::number_integer:
            return v.get<int64_t>() != 0;
        case T::number_unsigned:
            return v.get<uint64_t>() != 0;
        case T::number_float:
            return v.get<double>() != 0.0;
        case T::string:
            return !v.get_ref<const std::string&>().empty();
        case T::array:
        case T::object:
            return !v.empty();
        default:
            return false;
    }
}

}  // namespace

void set_resource_dir(std::string dir) {
    std::lock_guard lock(resource_mutex);
    resource_base = std::move(dir);
}

std::string resource_dir() {
    std::lock_guard lock(resource_mutex);
    return resource_base;
}

std::optional<std::string> supplementary_ca_bundle() {
    if (const char* env = std::getenv("TAVRUNE_CA_BUNDLE"); env && *env) return std::string(env);
    std::error_code ec;
    const auto path = std::filesystem::path(resource_dir()) / "assets" / "ca-bundle.pem";
    if (std::filesystem::is_regular_file(path, ec)) return path.string();
    return std::nullopt;
}

Reply _request(const std::string& url, const std::optional<json_text::Json>& body,
               double timeout_s) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle) throw TransportError("curl_easy_init failed");
    CURL* h = handle.get();

    HeaderList headers;
    headers.add("Accept: application/json");
    headers.add((std::string("User-Agent: ") + USER_AGENT).c_str());
    headers.add("Cache-Control: no-cache");
    headers.add("Connection: close");  // one request per connection, said to the node too
    headers.add("Expect:");            // no 100-continue round trip before larger bodies
    std::string payload;
    if (body) {
        headers.add("Content-Type: application/json");
        payload = json_text::request_body(*body);
    }

    const long connect_ms = std::max(1L, std::lround(timeout_s * 1000.0));
    const long stall_s = std::max(1L, static_cast<long>(std::ceil(timeout_s)));
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(trust_store.acquire(h),
                                                                  &X509_STORE_free);
    BodySink sink;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (store) {
        // libcurl loads nothing itself; the shared store replaces its empty one.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store.get());
    }
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Per step, not a deadline: connection and handshake, then any stall of the transfer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_s);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    handle.reset();  // closes the connection in every case

    if (sink.too_big) throw RelayError("réponse trop grosse");
    if (rc != CURLE_OK) throw TransportError(error_text[0] ? error_text : curl_easy_strerror(rc));

    Reply reply;
    reply.status = status;
    if (text::is_valid_utf8(sink.body)) reply.object = json_text::parse_object(sink.body);
    return reply;
}

std::string _err_text(long status, const std::optional<json_text::Json>& reply) {
    const std::string code = "HTTP " + std::to_string(status);
    if (!reply || !reply->is_object()) return code;
    const auto msg = reply->find("msg");
    if (msg == reply->end() || !is_truthy(*msg)) return code;
    const std::string text = msg->is_string() ? msg->get<std::string>() : json_text::compact(*msg);
    return text + " (" + code + ")";
}

}  // namespace tavrune::relayclient
