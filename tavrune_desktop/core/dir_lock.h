#pragma once
// An advisory lock on the data directory itself, so that two instances never rewrite each
// other's files. No file is created for it.
#include <optional>
#include <string>

namespace tavrune {

class DirLock {
  public:
    // Locks dir for the life of the returned object. Nothing when another holder (another
    // process, or another DirLock) has it. Throws FileError when dir cannot be opened or locked.
    [[nodiscard]] static std::optional<DirLock> acquire(const std::string& dir);

    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    DirLock(DirLock&& other) noexcept;
    DirLock& operator=(DirLock&& other) noexcept;
    ~DirLock();

  private:
    explicit DirLock(int fd) : fd_(fd) {}
    void release() noexcept;
    int fd_ = -1;
};

}  // namespace tavrune
