// tavrune-relay: the project's own small relay node, for tests and local trial.
// Its first line of output is the url it serves.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "tavrune_desktop/relaynode/node_options.h"
#include "tavrune_desktop/relaynode/relay_server.h"

using namespace tavrune::relaynode;

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_options({argv + 1, argv + argc}, error);
    if (!options) {
        std::fprintf(stderr, "tavrune-relay: %s\n%s", error.c_str(), USAGE);
        return 2;
    }
    // A client that hangs up mid-reply must not end the node; SIGINT and SIGTERM end it cleanly
    // through a thread that waits for them (blocked everywhere else, including server threads).
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        RelayServer server(*options);
        std::thread waiter([&server, stop_signals] {
            int received = 0;
            sigwait(&stop_signals, &received);
            server.stop();
        });
        std::printf("%s\n", server.url().c_str());
        std::fflush(stdout);
        const bool served = server.serve();
        // Wake the waiter if serving ended by itself, and let it finish before the server dies.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        if (!served) {
            std::fprintf(stderr, "tavrune-relay: serving failed\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrune-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
