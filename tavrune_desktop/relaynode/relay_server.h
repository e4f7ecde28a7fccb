#pragma once
// The node's HTTPS side: binds, serves RelayService at /tavrune-relay/, stops on request.
#include <memory>
#include <string>

#include "tavrune_desktop/relaynode/node_options.h"
#include "tavrune_desktop/relaynode/relay_service.h"

namespace tavrune::relaynode {

class RelayServer {
  public:
    // Throws std::runtime_error when the certificate or the address cannot be used.
    explicit RelayServer(const NodeOptions& options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // The url being served (the port is the bound one).
    [[nodiscard]] std::string url() const;
    // Serves until stop(); returns false if serving failed.
    bool serve();
    // Safe from any thread, also before serve() has started.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrune::relaynode
