/*
 * Gives each test its own directory under the system temp path, created by mkdtemp on construction
 * and removed with all its contents by the destructor, which ignores errors so destruction never
 * throws. Every helper goes through file(), so names always resolve inside that directory.
 */
#include "support/store_temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavrune::test {

StoreTempDir::StoreTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrune-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the created path afterward.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

StoreTempDir::~StoreTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool StoreTempDir::exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(file(name), ec);
}

void StoreTempDir::put(const std::string& name, std::string_view content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + name);
}

std::string StoreTempDir::read(const std::string& name) const {
    return read_file(file(name));
}

void StoreTempDir::block(const std::string& name) const {
    std::filesystem::remove(file(name));
    std::filesystem::create_directory(file(name));
    put(name + "/keep", "x");
}

void StoreTempDir::unblock(const std::string& name) const {
    std::filesystem::remove_all(file(name));
}

}  // namespace tavrune::test
