/*
 * Connects an httplib TLS server to a RelayService. The constructor checks the certificate, sets
 * timeouts and size limits, routes GET and POST on one path to the service, and binds the port,
 * throwing if the certificate or the bind fails. serve() then blocks in the library's loop.
 * stop(), callable from another thread, sets stop_wanted and keeps asking the library to stop
 * while serving is true. These two atomics are the only state shared between the serving thread
 * and a stopping thread.
 */
#include "tavrune_desktop/relaynode/relay_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tavrune::relaynode {
namespace {

constexpr const char* PATH = "/tavrune-relay/";

// Every reply, whether a success or a refusal, goes out as JSON with caching disabled.
void send(httplib::Response& res, const NodeReply& reply) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text::request_body(reply.body), "application/json");
}

std::string refusal_text(int status) {
    switch (status) {
        case 404:
            return "chemin inconnu";
        case 405:
            return "méthode non permise";
        case 413:
            return "requête trop grosse";
        default:
            return "requête refusée";
    }
}

}  // namespace

struct RelayServer::Impl {
    httplib::SSLServer server;
    RelayService service;
    std::string host;
    int port = -1;
    std::atomic<bool> serving{false};
    std::atomic<bool> stop_wanted{false};

    explicit Impl(const NodeOptions& o)
        : server(o.cert.c_str(), o.key.c_str()), service(o.name), host(o.host) {}
};

RelayServer::RelayServer(const NodeOptions& options) : impl_(std::make_unique<Impl>(options)) {
    auto& server = impl_->server;
    if (!server.is_valid())
        throw std::runtime_error("cannot use certificate " + options.cert + " with key " +
                                 options.key);
    RelayService& service = impl_->service;
    server.set_tcp_nodelay(true);
    // Each connection carries a single request; reads and writes time out after 10 seconds.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    // The library refuses bodies longer than max_request_bytes before they reach the service; the
    // error handler below then gives them a JSON refusal.
    server.set_payload_max_length(service.limits().max_request_bytes);
    server.Get(PATH, [&service](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::string> op;
        // Without an op parameter, op stays empty, which get() answers with the info reply.
        if (req.has_param("op")) op = req.get_param_value("op");
        send(res, service.get(op));
    });
    server.Post(PATH, [&service](const httplib::Request& req, httplib::Response& res) {
        send(res, service.post(req.body));
    });
    // Whatever the server library refuses by itself (unknown path, oversized body) still gets
    // the JSON refusal clients read.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Only an empty body is replaced, so replies the handlers already filled are kept. For
        // example, an oversized body's 413 gets the matching refusal text.
        if (res.body.empty()) send(res, refusal(res.status, refusal_text(res.status)));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // Any exception escaping a handler becomes a generic 500 refusal that carries no
            // detail of the exception.
            send(res, refusal(500, "erreur interne"));
        });

    // Port 0 asks for any free port, and bind_to_any_port returns the one chosen, which url()
    // reports. A failed bind leaves port non-positive, and the constructor throws.
    if (options.port == 0) {
        impl_->port = server.bind_to_any_port(options.host);
    } else if (server.bind_to_port(options.host, options.port)) {
        impl_->port = options.port;
    }
    if (impl_->port <= 0)
        throw std::runtime_error("cannot listen on " + options.host + ":" +
                                 std::to_string(options.port));
}

RelayServer::~RelayServer() {
    // Stopping first ensures the library loop is no longer running when Impl is destroyed.
    stop();
}

std::string RelayServer::url() const {
    return served_url(impl_->host, impl_->port);
}

bool RelayServer::serve() {
    // serving is set before stop_wanted is checked, so a stop() racing with startup either
    // prevents listening or keeps calling server.stop() until the loop returns.
    impl_->serving = true;
    bool ok = true;
    if (!impl_->stop_wanted) ok = impl_->server.listen_after_bind();
    impl_->serving = false;
    // A loop ended by stop() counts as success even if the library reports a failure.
    return ok || impl_->stop_wanted;
}

void RelayServer::stop() {
    impl_->stop_wanted = true;
    // The library ignores stop() until its loop runs; keep asking until serve() has returned.
    while (impl_->serving) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tavrune::relaynode
