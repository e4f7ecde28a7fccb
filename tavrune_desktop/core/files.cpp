#include "tavrune_desktop/core/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tavrune_desktop/core/errors.h"

namespace tavrune {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string home_dir() {
    if (std::string h = env("HOME"); !h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return ".";
}

std::string errno_text(int err) {
    return std::strerror(err);
}

}  // namespace

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string config_dir() {
    std::string dir = env("TAVRUNE_DESKTOP_HOME");
    if (dir.empty()) {
#if defined(_WIN32)
        std::string base = env("APPDATA");
        dir = join_path(base.empty() ? home_dir() : base, "Tavrune-Desktop");
#elif defined(__APPLE__)
        dir = join_path(join_path(join_path(home_dir(), "Library"), "Application Support"),
                        "Tavrune-Desktop");
#else
        std::string base = env("XDG_CONFIG_HOME");
        dir = join_path(base.empty() ? join_path(home_dir(), ".config") : base, "tavrune-desktop");
#endif
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec))
        throw FileError("impossible de créer le dossier " + dir + " : " + ec.message());
    ::chmod(dir.c_str(), 0700);  // a refusal is not an error
    return dir;
}

void _atomic_write(const std::string& path, ByteView data) {
    const std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ".tmp-XXXXXX").string();
    // mkstemp creates the file exclusively (O_EXCL) under a fresh random name.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw FileError("écriture impossible de " + path + " : " + errno_text(errno));

    auto fail = [&](const char* step, int err) {
        ::unlink(tmpl.c_str());
        throw FileError(std::string(step) + " impossible de " + path + " : " + errno_text(err));
    };

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail("écriture", err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail("synchronisation", err);
    }
    if (::close(fd) != 0) fail("fermeture", errno);
    ::chmod(tmpl.c_str(), 0600);  // mkstemp already made it 0600; a refusal is not an error
    if (::rename(tmpl.c_str(), path.c_str()) != 0) fail("remplacement", errno);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError("lecture impossible de " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw FileError("lecture impossible de " + path);
    return std::move(ss).str();
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tavrune
