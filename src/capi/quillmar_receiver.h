/* SPDX-License-Identifier: ISC */
/*
 * libquillmar-receiver: checks quillmar signatures and signed on/off
 * switches inside a program, with the same verdicts, codes and lines as the
 * Python, Node.js and Go receivers.
 *
 * Every function returns a quillmar_status. Those that take `message` and
 * `message_size` fill the caller's buffer with the line that explains a
 * status other than QUILLMAR_OK (for a verdict, the line the example
 * programs print, such as "invalid signature"), cut to fit and always ended
 * by a zero byte; on QUILLMAR_OK it holds the empty text, or for an accepted
 * switch the warning that came with it (see quillmar_accept_switch). Pass
 * NULL and 0 to go without.
 *
 * The library prints nothing, never aborts or exits, and changes nothing
 * process-wide (memory functions, signal handlers, umask, locale). Every
 * function may be called from many threads at once; a key may be shared by
 * them, and a stream verifier belongs to one thread at a time.
 */
#ifndef QUILLMAR_RECEIVER_H
#define QUILLMAR_RECEIVER_H

#include <stddef.h>

#include "quillmar_receiver_version.h"

#if defined(_WIN32) && !defined(QUILLMAR_RECEIVER_STATIC)
#ifdef QUILLMAR_RECEIVER_BUILDING
#define QUILLMAR_RECEIVER_API __declspec(dllexport)
#else
#define QUILLMAR_RECEIVER_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUILLMAR_RECEIVER_API __attribute__((visibility("default")))
#else
#define QUILLMAR_RECEIVER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A C header: its types are declared the C way. */
/* NOLINTBEGIN(modernize-use-using) */

/*
 * The outcome of a call. The verdicts (a signature or switch refused) and
 * the problems that keep a call from reaching one carry the names of the
 * receivers' error codes.
 */
typedef enum quillmar_status {
  QUILLMAR_OK = 0,
  /* Verdicts. */
  QUILLMAR_MALFORMED = 1, /* a signature text, value or time stamp that is not well-formed */
  QUILLMAR_INVALID = 2,   /* the signature does not hold for this data, message or key */
  QUILLMAR_STALE = 3,     /* older than the maximum age */
  QUILLMAR_FUTURE = 4,    /* further ahead of the clock than the clock allowance */
  QUILLMAR_REPLAYED = 5,  /* not newer than the last accepted switch */
  /* No verdict. */
  QUILLMAR_KEY = 6,   /* the key cannot be read, is not a public key, or not on P-224/256/384/521 */
  QUILLMAR_STATE = 7, /* the state file is broken, not a regular file, or cannot be written */
  QUILLMAR_LOCK = 8,  /* another receiver held the state for 10 seconds, or no way to lock */
  QUILLMAR_IO = 9,    /* the data cannot be read */
  QUILLMAR_ARGUMENT =
      10, /* a bad parameter: a null pointer, a negative age, a bad QUILLMAR_SWITCH_MAX_AGE */
  QUILLMAR_NO_MEMORY = 11 /* memory ran out */
} quillmar_status;

/* A signer's public key; read once, then shared freely between threads. */
typedef struct quillmar_key quillmar_key;

/* A signature check fed in pieces (begin, update, finish). */
typedef struct quillmar_verifier quillmar_verifier;

/*
 * Options of accepting a switch. Set them with quillmar_switch_options_init
 * before changing a field, so that a field left alone means its default.
 */
typedef struct quillmar_switch_options {
  /* The oldest a switch may be, in seconds (0 or more). QUILLMAR_UNSET:
   * QUILLMAR_SWITCH_MAX_AGE from the environment, else 300. */
  long long max_age;
  /* How far a switch may be ahead of the clock, in seconds (0 or more).
   * QUILLMAR_UNSET: 300. */
  long long clock_allowance;
  /* The clock, in seconds since 1970 (0 or more). QUILLMAR_UNSET: the
   * system's clock. */
  long long now;
} quillmar_switch_options;

/* The value of an option left to its default (the smallest long long). */
#define QUILLMAR_UNSET (-0x7fffffffffffffffLL - 1)

/* The library's version as text, "MAJOR.MINOR.PATCH": that of the library
 * loaded, which may be newer than QUILLMAR_RECEIVER_VERSION of the header a
 * program was built with. */
QUILLMAR_RECEIVER_API const char* quillmar_receiver_version(void);

/* The code of a status as the receivers spell it: "ok", "malformed",
 * "invalid", "stale", "future", "replayed", "key", "state", "lock", "io",
 * "argument", "no-memory"; "unknown" for any other number. The text is
 * static. */
QUILLMAR_RECEIVER_API const char* quillmar_status_code(quillmar_status status);

/* Non-zero for the verdicts (QUILLMAR_MALFORMED to QUILLMAR_REPLAYED): the
 * signature or switch was judged and refused. Any other status but
 * QUILLMAR_OK means it could not be judged. */
QUILLMAR_RECEIVER_API int quillmar_status_is_verdict(quillmar_status status);

/* Reads the public key of the key file whose `size` bytes are at `pem`: one
 * PEM "PUBLIC KEY" block, an EC key on P-224, P-256, P-384 or P-521 (the
 * grammar every receiver shares: docs/receivers.md). On QUILLMAR_OK
 * *key holds it, to be freed with quillmar_key_free; on anything else *key
 * is NULL. Statuses: QUILLMAR_KEY, QUILLMAR_ARGUMENT, QUILLMAR_NO_MEMORY. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_key_from_pem(const void* pem, size_t size,
                                                            quillmar_key** key, char* message,
                                                            size_t message_size);

/* The same from the file at `path` (UTF-8); a file that cannot be read is
 * QUILLMAR_KEY. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_key_from_file(const char* path, quillmar_key** key,
                                                             char* message, size_t message_size);

/* The key's curve: "P-224", "P-256", "P-384" or "P-521" (static text), or
 * NULL for a NULL key. */
QUILLMAR_RECEIVER_API const char* quillmar_key_curve(const quillmar_key* key);

/* Frees a key; NULL is allowed. No call may be using the key. */
QUILLMAR_RECEIVER_API void quillmar_key_free(quillmar_key* key);

/* Checks the signature text `signature` ("r:s" as quillmar printed it, zero
 * ended) against the `size` bytes at `data` (which may be NULL when size is
 * 0). QUILLMAR_OK for a valid signature; QUILLMAR_MALFORMED,
 * QUILLMAR_INVALID, QUILLMAR_ARGUMENT otherwise. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_bytes(const quillmar_key* key,
                                                            const char* signature, const void* data,
                                                            size_t size, char* message,
                                                            size_t message_size);

/* The same against the bytes of the file at `path`, read in constant memory.
 * A file that cannot be read is QUILLMAR_IO; the key and the signature text
 * are checked before the file is opened. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_file(const quillmar_key* key,
                                                           const char* signature, const char* path,
                                                           char* message, size_t message_size);

/* The same against a SHA-256 digest of the data: `digest_size` must be 32
 * (QUILLMAR_ARGUMENT otherwise). On P-224 only the leftmost 224 bits count. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_digest(const quillmar_key* key,
                                                             const char* signature,
                                                             const unsigned char* digest,
                                                             size_t digest_size, char* message,
                                                             size_t message_size);

/* Starts a check of data given in pieces. The key and the signature text are
 * checked now (QUILLMAR_MALFORMED for a bad text); on QUILLMAR_OK *verifier
 * holds the check, which keeps its own copy of both, and must be ended by
 * quillmar_verify_finish or quillmar_verify_abandon. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_begin(const quillmar_key* key,
                                                            const char* signature,
                                                            quillmar_verifier** verifier,
                                                            char* message, size_t message_size);

/* Feeds the next `size` bytes. QUILLMAR_ARGUMENT for a NULL verifier, or
 * NULL data with a size. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_update(quillmar_verifier* verifier,
                                                             const void* data, size_t size);

/* Ends the check and frees the verifier, whatever the outcome: QUILLMAR_OK
 * when the signature holds for all the bytes fed, else QUILLMAR_INVALID. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_finish(quillmar_verifier* verifier,
                                                             char* message, size_t message_size);

/* Frees a verifier without a verdict; NULL is allowed. */
QUILLMAR_RECEIVER_API void quillmar_verify_abandon(quillmar_verifier* verifier);

/* Checks the signature of a switch: `value` "true" or "false", `timestamp`
 * the text quillmar printed (1 to 18 decimal digits, no leading zero). It says
 * nothing about freshness: use quillmar_accept_switch to act on a switch.
 * QUILLMAR_MALFORMED (value, then time stamp, then signature text),
 * QUILLMAR_INVALID, QUILLMAR_ARGUMENT. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_check_switch(const quillmar_key* key,
                                                            const char* signature,
                                                            const char* value,
                                                            const char* timestamp, char* message,
                                                            size_t message_size);

/* The same with the time stamp as a number: 1 to 10^18 - 1, anything else is
 * QUILLMAR_MALFORMED. */
QUILLMAR_RECEIVER_API quillmar_status quillmar_check_switch_unix(const quillmar_key* key,
                                                                 const char* signature,
                                                                 const char* value,
                                                                 long long timestamp, char* message,
                                                                 size_t message_size);

/* Sets every option to QUILLMAR_UNSET. */
QUILLMAR_RECEIVER_API void quillmar_switch_options_init(quillmar_switch_options* options);

/*
 * Accepts a switch only when it is validly signed, not further ahead of the
 * clock than the clock allowance, newer than the last switch accepted with
 * the state file at `state_path`, and not older than the maximum age. Then
 * the state file holds its time stamp, on disk, before QUILLMAR_OK returns:
 * act on the switch only after that. `options` may be NULL for the defaults.
 *
 * The state is read and written under an exclusive lock on the file
 * STATE_PATH.lock (created next to it and never removed): flock(2) and, on
 * Linux, an open file description's write lock on the whole file, which a
 * classic POSIX record lock (Java's FileChannel.lock) also respects. Threads
 * of one process exclude each other as processes do. A call waits for
 * another holder at most 10 seconds.
 *
 * Statuses, in the order they are checked: QUILLMAR_MALFORMED (value, time
 * stamp, signature text), QUILLMAR_INVALID, QUILLMAR_ARGUMENT (options, the
 * variable, the path), QUILLMAR_STATE or QUILLMAR_LOCK, QUILLMAR_FUTURE,
 * QUILLMAR_REPLAYED, QUILLMAR_STALE, QUILLMAR_STATE (the write). Only
 * QUILLMAR_OK changes the state file.
 *
 * What the call returns and what the state file holds always agree. The new
 * state is written to a temporary file, flushed and renamed over the state
 * file, and then the state's folder is flushed. Any failure before the
 * rename is a refusal (QUILLMAR_STATE) that leaves the old state and no
 * temporary file. Once the rename is done the switch is accepted: a failure
 * to open or flush the folder afterwards returns QUILLMAR_OK with a warning
 * in `message` ("state file saved, but its folder could not be flushed to
 * disk: STATE_PATH"; a power cut may still bring back the old state), which
 * the caller should log; with no warning `message` holds the empty text.
 */
QUILLMAR_RECEIVER_API quillmar_status
quillmar_accept_switch(const quillmar_key* key, const char* signature, const char* value,
                       const char* timestamp, const char* state_path,
                       const quillmar_switch_options* options, char* message, size_t message_size);

/* The same with the time stamp as a number (see quillmar_check_switch_unix). */
QUILLMAR_RECEIVER_API quillmar_status quillmar_accept_switch_unix(
    const quillmar_key* key, const char* signature, const char* value, long long timestamp,
    const char* state_path, const quillmar_switch_options* options, char* message,
    size_t message_size);

/* NOLINTEND(modernize-use-using) */

#ifdef __cplusplus
}
#endif

#endif /* QUILLMAR_RECEIVER_H */
