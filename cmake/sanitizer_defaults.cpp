// Compiled into every program of the project that opens DDS (see
// orvane_sanitizer_defaults), so that a program run by hand under the address
// sanitizer behaves as under scripts/test.sh. The packaged Fast DDS frees some
// of its own endpoint objects through a base pointer whose size differs from
// the allocation, which the sanitizer reports on deletion. That is inside the
// library; every other check stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
