/*
 * Runs an httplib SSLServer on its own thread and routes every GET and POST to Impl::handle.
 * handle logs the request, copies the current script under the mutex, asks it for an answer, waits
 * out any delay, then replies. The mutex guards the script, the log and the stopping flag. The
 * destructor sets stopping and wakes delayed handlers before stopping and joining the server.
 */
#include "support/scripted_server.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace tavrune::test {

std::string Seen::header(const std::string& name) const {
    // Case-insensitive and first match wins. Absent gives "", which an empty value also gives,
    // hence has_header.
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

bool Seen::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
}

struct ScriptedServer::Impl {
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;
    // mutable so the const seen() can lock it.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    Script script;
    std::vector<Seen> log;

    Impl(const CertFiles& cert) : server(cert.cert.c_str(), cert.key.c_str()) {
        if (!server.is_valid()) throw std::runtime_error("scripted server: bad certificate");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        Seen seen{req.method, req.target, req.body, {}};
        for (const auto& [k, v] : req.headers)
            seen.headers.emplace_back(k, v);
        // The script is copied under the lock and run outside it, so a slow script never blocks
        // logging or a concurrent script() call.
        Script current;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            // The index is the request's place in the log, 0 for the first request.
            index = log.size();
            log.push_back(seen);
            current = script;
        }
        // Without a script every request gets 404 with an empty body.
        Answer answer = current ? current(seen, index) : Answer{404, "", {}, 0};
        if (answer.delay_ms > 0) {
            std::unique_lock lock(mutex);
            // Waits on the condition variable rather than sleeping, so the destructor can cut a
            // delay short.
            stopping_cv.wait_for(lock, std::chrono::milliseconds(answer.delay_ms),
                                 [&] { return stopping; });
        }
        res.status = answer.status;
        for (const auto& [k, v] : answer.headers)
            res.set_header(k, v);
        // Every body, even an error, is sent as application/json.
        res.set_content(answer.body, "application/json");
    }
};

ScriptedServer::ScriptedServer(const CertFiles& cert) : impl_(std::make_unique<Impl>(cert)) {
    // Answering a client that already gave up must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    impl_->server.set_tcp_nodelay(true);  // no 40 ms Nagle stall between headers and body
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    // A port of zero or less means binding failed.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("scripted server: cannot bind");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so a quick destruction would otherwise hang.
    while (!impl_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    // stopping is set and signalled first, so delayed handlers return and the server can stop.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void ScriptedServer::script(Script s) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(s);
}

void ScriptedServer::answers(std::vector<Answer> list) {
    if (list.empty()) throw std::invalid_argument("answers: empty list");
    script([list = std::move(list)](const Seen&, std::size_t index) {
        // The index is clamped to the last answer: with two answers, requests 0, 1, 2, 3 get
        // answers 0, 1, 1, 1.
        return list[std::min(index, list.size() - 1)];
    });
}

std::string ScriptedServer::url(const std::string& host) const {
    // The host only changes the name in the url; the server stays bound to 127.0.0.1.
    return "https://" + host + ":" + std::to_string(impl_->port) + "/tavrune-relay/";
}

std::vector<Seen> ScriptedServer::seen() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, taken under the lock, so the caller can read it while requests keep
    // arriving.
    return impl_->log;
}

std::string json_object_of_size(std::size_t size) {
    const std::string head = "{\"t\":\"x\",\"pad\":\"";
    const std::string tail = "\"}";
    if (size < head.size() + tail.size()) throw std::invalid_argument("json_object_of_size");
    // head and tail take 18 bytes; a size of 20 adds two 'a', and anything under 18 throws.
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

}  // namespace tavrune::test
