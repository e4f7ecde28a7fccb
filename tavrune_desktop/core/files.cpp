/*
 * Filesystem helpers for the core. They locate and create the data directory, write files
 * atomically through a temporary file and a rename, and read whole files. errno values become
 * French messages thrown as FileError. It also gives the wall-clock time in milliseconds.
 */
#include "tavrune_desktop/core/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tavrune_desktop/core/errors.h"

namespace tavrune {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Tries HOME, then the password entry of the current user, then the current directory.
std::string home_dir() {
    if (std::string h = env("HOME"); !h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return ".";
}

std::string in_quotes(const std::string& path) {
    return "« " + path + " »";
}

}  // namespace

// Any errno not listed becomes "erreur système" followed by its number.
std::string system_error_text(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permission refusée";
        case ENOSPC:
            return "plus de place sur le disque";
        case EDQUOT:
            return "quota de disque dépassé";
        case EROFS:
            return "système de fichiers en lecture seule";
        case ENOENT:
            return "dossier ou fichier introuvable";
        case ENOTDIR:
            return "un élément du chemin n’est pas un dossier";
        case EISDIR:
            return "un dossier porte ce nom";
        case ENOTEMPTY:
            return "un dossier non vide porte ce nom";
        case EEXIST:
            return "un fichier porte déjà ce nom";
        case EFBIG:
            return "fichier trop grand";
        case EIO:
            return "erreur d’entrée-sortie du disque";
        case ENAMETOOLONG:
            return "chemin trop long";
        case ELOOP:
            return "trop de liens symboliques";
        case EMFILE:
        case ENFILE:
            return "trop de fichiers ouverts";
        case ENOMEM:
            return "mémoire insuffisante";
        default:
            return "erreur système " + std::to_string(err);
    }
}

// ("a", "b") and ("a/", "b") both give "a/b", while ("", "b") gives "b".
std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

// TAVRUNE_DESKTOP_HOME, when set and not empty, overrides the platform default. The directory and
// its parents are created, and a path that exists but is not a directory is reported as
// not_a_directory. Permissions are set to 0700 on every call.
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
    if (!ec && !std::filesystem::is_directory(dir, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        throw FileError("impossible de créer le dossier de données " + in_quotes(dir) + " : " +
                        system_error_text(ec.value()));
    ::chmod(dir.c_str(), 0700);  // a refusal is not an error
    return dir;
}

// The temporary file sits in the target's own directory, so the final rename stays on one
// filesystem and replaces the target in one step.
void _atomic_write(const std::string& path, ByteView data) {
    const std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmp = (dir / ".tmp-XXXXXX").string();
    // Exclusive creation (O_EXCL) under a fresh random name, mode 0600.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError("impossible d’écrire " + in_quotes(path) + " : " +
                        system_error_text(errno));

    // Removes the temporary file and throws, so control never continues after a call.
    auto fail = [&](int err) {
        ::unlink(tmp.c_str());
        throw FileError("impossible d’écrire " + in_quotes(path) + " : " + system_error_text(err));
    };

    std::size_t done = 0;
    // Loops over short writes and retries when interrupted by EINTR.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename, so the target name never points at contents
    // that are not yet written.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    if (::close(fd) != 0) fail(errno);
    ::chmod(tmp.c_str(), 0600);  // already 0600 from mkostemp; a refusal is not an error
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
}

// Reads until end of file in 64 KiB blocks, retrying on EINTR. An empty file gives an empty
// string.
std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("impossible de lire " + in_quotes(path) + " : " + system_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw FileError("impossible de lire " + in_quotes(path) + " : " +
                            system_error_text(err));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Wall-clock time, which moves if the system clock is changed.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tavrune
