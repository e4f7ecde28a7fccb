#pragma once
// The data directory, atomic file replacement and the clock of every stored time.
#include <cstdint>
#include <string>

#include "tavrune_desktop/core/bytes.h"

namespace tavrune {

// The data directory (TAVRUNE_DESKTOP_HOME, else the platform's configuration directory),
// created with its parents and set to 0700. Throws FileError when it cannot be created.
[[nodiscard]] std::string config_dir();

// Replaces the file at path with data, all or nothing: exclusive ".tmp-" file in the same
// directory, write, fsync, 0600, rename over the target. Throws FileError; on failure the
// target keeps its former content and the temporary file is removed.
void _atomic_write(const std::string& path, ByteView data);
inline void _atomic_write(const std::string& path, std::string_view data) {
    _atomic_write(path, as_bytes(data));
}

// Reads a whole file. Throws FileError.
[[nodiscard]] std::string read_file(const std::string& path);

// The cause of a failed system call (errno value), as a short French phrase for the user.
[[nodiscard]] std::string system_error_text(int err);

// Wall-clock milliseconds since the Unix epoch.
[[nodiscard]] int64_t now_ms();

// Joins two path components with one separator.
[[nodiscard]] std::string join_path(const std::string& a, const std::string& b);

}  // namespace tavrune
