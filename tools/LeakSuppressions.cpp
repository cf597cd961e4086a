// Built into sanitizer builds only. Fontconfig, which cairo's text drawing
// uses under PLplot, keeps its font configuration in process-wide caches that
// it never frees; LeakSanitizer would report those at exit. Leaks anywhere
// else are still reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
