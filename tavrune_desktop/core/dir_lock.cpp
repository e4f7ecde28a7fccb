#include "tavrune_desktop/core/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"

namespace tavrune {

std::optional<DirLock> DirLock::acquire(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("impossible d’ouvrir le dossier « " + dir +
                        " » : " + system_error_text(errno));
    // flock locks belong to the open file description: a second open() conflicts even in the
    // same process, and the lock goes away with the process whatever way it ends.
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw FileError("impossible de verrouiller le dossier « " + dir +
                        " » : " + system_error_text(err));
    }
    return DirLock(fd);
}

DirLock::DirLock(DirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirLock::~DirLock() {
    release();
}

void DirLock::release() noexcept {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
    fd_ = -1;
}

}  // namespace tavrune
