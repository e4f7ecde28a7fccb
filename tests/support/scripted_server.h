#pragma once
// An HTTPS server on 127.0.0.1 whose answers each test scripts: any status, body, size, delay,
// redirect, and the certificate it presents. It records what it received.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/tls_certs.h"

namespace tavrune::test {

struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "..."}
    int delay_ms = 0;                                          // wait this long before answering
};

struct Seen {
    std::string method;
    std::string target;  // path and query, as sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool has_header(const std::string& name) const;
};

class ScriptedServer {
  public:
    using Script = std::function<Answer(const Seen& request, std::size_t index)>;

    explicit ScriptedServer(const CertFiles& cert = test_pki().server);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Every request is answered by the script (index counts requests from 0).
    void script(Script s);
    // Answers in order; the last one repeats.
    void answers(std::vector<Answer> list);

    // https://{host}:{port}/tavrune-relay/
    [[nodiscard]] std::string url(const std::string& host = "127.0.0.1") const;
    [[nodiscard]] std::vector<Seen> seen() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A JSON object text of exactly `size` bytes (size >= 16).
[[nodiscard]] std::string json_object_of_size(std::size_t size);

}  // namespace tavrune::test
