#pragma once
// A fresh data directory per test, removed with everything in it at the end.
#include <filesystem>
#include <string>

#include "tavrune_desktop/core/files.h"

namespace tavrune::test {

class StoreTempDir {
  public:
    StoreTempDir();
    ~StoreTempDir();
    StoreTempDir(const StoreTempDir&) = delete;
    StoreTempDir& operator=(const StoreTempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return join_path(path_, name); }
    [[nodiscard]] bool exists(const std::string& name) const;
    // Writes a file as is (not atomically: fixtures only).
    void put(const std::string& name, std::string_view content) const;
    [[nodiscard]] std::string read(const std::string& name) const;
    // Turns a file into a non-empty directory, so that replacing it fails even for root.
    void block(const std::string& name) const;
    // Undoes block(): the directory is removed.
    void unblock(const std::string& name) const;

  private:
    std::string path_;
};

}  // namespace tavrune::test
