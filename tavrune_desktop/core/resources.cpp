/*
 * Finds the resource directory by walking up from the running executable's directory, read from
 * the Linux /proc/self/exe link. Falls back to the build's source directory when the link cannot
 * be read or no ancestor qualifies.
 */
#include "tavrune_desktop/core/resources.h"

#include <filesystem>
#include <system_error>

#include "tavrune_config.h"

namespace tavrune {
namespace fs = std::filesystem;

std::string find_resource_base(const std::string& start, const std::string& fallback) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) return fallback;
    for (;;) {
        if (fs::is_directory(dir / "tavrune_desktop", ec) && fs::is_directory(dir / "assets", ec))
            return dir.string();
        // The root is its own parent, so the walk stops there with the fallback.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return fallback;
        dir = dir.parent_path();
    }
}

const std::string& resource_base() {
    static const std::string base = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string(TAVRUNE_SOURCE_DIR);
        return find_resource_base(exe.parent_path().string(), TAVRUNE_SOURCE_DIR);
    }();
    return base;
}

}  // namespace tavrune
