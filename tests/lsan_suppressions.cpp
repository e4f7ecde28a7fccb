// Leaks inside system libraries that the tests cannot avoid, for LeakSanitizer builds only.
extern "C" const char* __lsan_default_suppressions();  // NOLINT: name fixed by the sanitizer

extern "C" const char* __lsan_default_suppressions() {
    // Fontconfig keeps a cache for the life of the process (loaded by the Qt font database).
    return "leak:libfontconfig.so\n";
}
