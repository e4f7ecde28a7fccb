#pragma once
// Where the program's resource files (the icon, an optional CA bundle) lie: the top of the tree,
// the directory that holds both "tavrune_desktop" and "assets".
#include <string>

namespace tavrune {

// The first directory, from start upwards, that holds both "tavrune_desktop" and "assets";
// fallback when none does.
[[nodiscard]] std::string find_resource_base(const std::string& start, const std::string& fallback);

// The resource base of this process, searched from the executable's directory, falling back to
// the source tree it was built from. Computed once.
[[nodiscard]] const std::string& resource_base();

}  // namespace tavrune
