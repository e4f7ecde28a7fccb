/*
 * Starts the relay binary as a child with stdout on a pipe, reads the url it prints on its first
 * line, and stops it on destruction. running() reaps with WNOHANG and latches exited_, so the exit
 * status is collected only once and the destructor's polling relies on that. When the binary path
 * is not compiled in, construction always throws.
 */
#include "support/relay_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrune::test {

RelayProcess::RelayProcess(const CertFiles& cert, const std::string& name,
                           const std::string& listen) {
#ifndef TAVRUNE_RELAY_BIN
    (void)cert;
    (void)name;
    (void)listen;
    throw std::runtime_error("tavrune-relay is not built");
#else
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    // argv points into these strings; the child's copy of them stays valid up to execve.
    std::vector<std::string> args = {TAVRUNE_RELAY_BIN, "--listen", listen,   "--cert", cert.cert,
                                     "--key",           cert.key,   "--name", name};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent died before the death signal was
    // set.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The node dies with the test: a crashed or killed test must not leave a node behind
        // holding the test runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent already exited, PR_SET_PDEATHSIG would never fire, so the child quits at
        // once.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // execve returns only on failure, hence the 127 exit after it.
        execve(TAVRUNE_RELAY_BIN, argv.data(), environ);
        _exit(127);
    }
    // errno is read right after fork, before close can overwrite it.
    const int rc = pid_ > 0 ? 0 : errno;
    // Closing the parent's write end lets read return 0 once the child exits without printing,
    // which ends the loop.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start tavrune-relay");
    }
    // The first line is the url; wait for it, but not forever.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls in 100 ms steps for up to 20 s and stops at a newline, at end of file or on a read
    // error.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const auto nl = line.find('\n');
    if (nl == std::string::npos) {
        // Killed and reaped so a node that printed no url leaves neither a process nor a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        throw std::runtime_error("tavrune-relay printed no url");
    }
    // Anything read after the newline is dropped.
    url_ = line.substr(0, nl);
#endif
}

bool RelayProcess::running() {
    // waitpid can reap a child only once, so exited_ remembers it and later calls skip waitpid.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

RelayProcess::~RelayProcess() {
    if (pid_ <= 0 || !running()) return;
    kill(pid_, SIGTERM);
    // Allows up to 100 × 50 ms = 5 s for a clean exit after SIGTERM before forcing SIGKILL.
    for (int i = 0; i < 100 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

}  // namespace tavrune::test
