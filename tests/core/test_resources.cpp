/*
 * Checks how the resource base directory is found. find_resource_base climbs from a start
 * directory to the nearest one holding both tavrune_desktop/ and assets/, and returns the given
 * fallback when none qualifies.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tavrune_desktop/core/resources.h"

using namespace tavrune;
namespace fs = std::filesystem;

TEST(Resources, BaseIsTheNearestDirectoryHoldingTheProgramAndItsAssets) {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-res-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix inside tmpl, so tmpl must be a writable buffer; each run
    // gets its own directory.
    const fs::path top = ::mkdtemp(tmpl.data());
    fs::create_directories(top / "tavrune_desktop/app");
    fs::create_directories(top / "assets");
    // A build tree mirrors tavrune_desktop/ but has no assets/: it must be passed over.
    fs::create_directories(top / "build/tavrune_desktop/app");

    EXPECT_EQ(find_resource_base((top / "build/tavrune_desktop/app").string(), "/fallback"),
              top.string());
    EXPECT_EQ(find_resource_base(top.string(), "/fallback"), top.string());
    fs::remove_all(top / "assets");
    EXPECT_EQ(find_resource_base((top / "build/tavrune_desktop/app").string(), "/fallback"),
              "/fallback");
    fs::remove_all(top);
}

TEST(Resources, ThisBuildFindsTheSourceTree) {
    // In the real build, resource_base() must reach a tree whose assets/ holds tavrune-256.png.
    EXPECT_TRUE(fs::is_regular_file(fs::path(resource_base()) / "assets/tavrune-256.png"));
}
