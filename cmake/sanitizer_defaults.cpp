// The sanitizer options of the project, in one place: compiled into every
// program that a sanitizer build runs (see orvane_sanitizer_defaults), so a
// program run by hand behaves as under scripts/test.sh. Options given in
// ASAN_OPTIONS or UBSAN_OPTIONS still override these.
//
// The packaged Fast DDS frees some of its own endpoint objects through a base
// pointer whose size differs from the allocation, which the address sanitizer
// reports on every participant deletion. That is inside the library, as are
// the reports that cmake/asan.supp (ORVANE_ASAN_SUPPRESSIONS) names; every
// other check stays on, leaks included.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:detect_leaks=1:abort_on_error=0:suppressions="
      ORVANE_ASAN_SUPPRESSIONS;
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
