// SPDX-License-Identifier: ISC
// Linked into every program of the sanitizer builds (presets `asan` and `fuzz`),
// so that the programs the tests start, which get a clean environment, carry
// the same settings as the test programs themselves.

// libgcrypt keeps the state of its random generator for the whole process,
// reachable only from its locked secure-memory pool, which the leak checker
// does not scan: the first draw of random bytes in a process (a key or a
// signature) would report it as a leak. Those allocations are let through by
// the functions that make them: the entropy collector of the standard
// generator, and in FIPS mode the generator itself (the library has no frame
// pointers, so only the full unwinder, fast_unwind_on_malloc=0, sees that
// frame). Any other object of the library that our code leaks (an integer, an
// S-expression) fails the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_jent_entropy_collector_alloc\n"
         "leak:drbg_instantiate\n";
}

// The programs' standard error is under test: the list of suppressions used
// must not be added to it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
