// The packaged Fast DDS frees some of its endpoint objects through a base
// pointer whose size differs from the allocation, which the address sanitizer
// reports on deletion. It is inside the library; keep the other checks on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
