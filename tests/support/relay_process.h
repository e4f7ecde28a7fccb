#pragma once
// A real tavrune-relay process on 127.0.0.1 with any free port, stopped when this dies.
#include <sys/types.h>

#include <string>

#include "support/tls_certs.h"

namespace tavrune::test {

class RelayProcess {
  public:
    explicit RelayProcess(const CertFiles& cert = test_pki().server,
                          const std::string& name = "Nœud de test",
                          // "HOST:PORT"; a given port lets a test stop a node and start it
                          // again at the same url.
                          const std::string& listen = "127.0.0.1:0");
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // The url the node printed on its first line.
    [[nodiscard]] const std::string& url() const { return url_; }
    // True while the process has not exited.
    [[nodiscard]] bool running();

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string url_;
};

}  // namespace tavrune::test
