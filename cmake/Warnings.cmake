# Flags for our own targets only; third-party headers come in as system includes.
add_library(tavrune_warnings INTERFACE)
target_compile_options(tavrune_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wold-style-cast -Wcast-align -Wformat=2 -Werror
    -fstack-protector-strong)
if(NOT TAVRUNE_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_definitions(tavrune_warnings INTERFACE _FORTIFY_SOURCE=2)
endif()
