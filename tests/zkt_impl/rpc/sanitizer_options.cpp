// The packaged Fast DDS frees some of its reader objects through a base
// pointer whose size differs from the allocation, which the address
// sanitizer reports on every reader deletion. It is inside the library, not
// ours; keep the remaining checks on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
