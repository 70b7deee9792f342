// SPDX-License-Identifier: ISC
// Linked into every program of the sanitizer builds (presets `asan` and `fuzz`),
// so that the programs the tests start, which get a clean environment, carry
// the same settings as the test programs themselves.

// libgcrypt keeps the entropy collector of its random generator for the whole
// process, reachable only from its locked secure-memory pool, which the leak
// checker does not scan: the first draw of random bytes in a process (a key or
// a signature) would report that collector, 128 KiB, as a leak. The library
// has no frame pointers, so the report's stack ends inside it and only the
// library's name can match; our own objects from the library are held by
// owning wrappers (crypto_gcrypt.h), which the tests of the key code exercise.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgcrypt.so\n"; }

// The programs' standard error is under test: the list of suppressions used
// must not be added to it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
