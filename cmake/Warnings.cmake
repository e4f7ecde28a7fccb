# Flags for our own targets only; third-party headers come in as system includes.
add_library(tavrune_warnings INTERFACE)
target_compile_options(tavrune_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wold-style-cast -Wcast-align -Wformat=2 -Werror
    -fstack-protector-strong)
if(NOT TAVRUNE_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_definitions(tavrune_warnings INTERFACE _FORTIFY_SOURCE=2)
endif()
# GCC 12 reports false "maybe uninitialized" warnings inside the standard library (std::regex,
# std::function) once sanitizers instrument the code; the normal build keeps the check.
if(TAVRUNE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tavrune_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
