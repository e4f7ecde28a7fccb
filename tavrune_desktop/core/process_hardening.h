#pragma once
// Process-wide protections for a program that holds a private key in memory.

namespace tavrune {

// Turns core dumps off (and, on Linux, marks the process non-dumpable so that its memory is
// not readable through /proc by other processes of the user). False when any step was refused.
bool disable_core_dumps() noexcept;

}  // namespace tavrune
