#pragma once
// Where the tests find the shared interoperation vectors and their own fixture files.
#include <string>

namespace tavrune::test {

inline std::string vectors_path(const std::string& name) {
    return std::string(TAVRUNE_VECTORS_DIR) + "/" + name;
}

inline std::string data_path(const std::string& name) {
    return std::string(TAVRUNE_TEST_DATA_DIR) + "/" + name;
}

}  // namespace tavrune::test
