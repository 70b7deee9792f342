/* SPDX-License-Identifier: ISC */
/*
 * libquillmar-receiver: checks quillmar signatures and signed on/off
 * switches inside a program, with the same verdicts, codes and lines as the
 * Python, Node.js and Go receivers. The header is C99 (and C++).
 *
 * Every function that judges returns a quillmar_status, and a compiler that
 * knows how warns when it is ignored: only QUILLMAR_OK means "valid" or
 * "accepted"; test for it with quillmar_status_is_accepted, never with the
 * negation of anything else.
 *
 * Messages: the functions that take `message` and `message_size` fill the
 * caller's buffer with the line that explains a status other than
 * QUILLMAR_OK (for a verdict, the line the example programs print, such as
 * "invalid signature"); on QUILLMAR_OK it holds the empty text, or for an
 * accepted switch the warning that came with it (see
 * quillmar_accept_switch). No message is longer than QUILLMAR_MESSAGE_MAX
 * bytes with its zero byte, so a buffer of that size always holds the whole
 * line. A smaller buffer gets the line
 * cut to fit, ending in "..." to say so, and always ended by a zero byte.
 * Pass NULL and 0 to go without.
 *
 * Texts: every `const char*` parameter is a C string: it ends at its first
 * zero byte. A caller holding bytes (a language's byte string) must refuse
 * one with a zero byte in it before the call, or the library judges only the
 * part before it. PEM key bytes are the exception: they come with their
 * length. Paths are UTF-8.
 *
 * Blocking: quillmar_keys_from_file, quillmar_keys_add_file and
 * quillmar_verify_file read files; quillmar_accept_switch may wait up to 10
 * seconds for another receiver's lock and then for the state to reach the
 * disk. Every other call computes and returns.
 *
 * Threads: every function may be called from many threads at once. A key set
 * may be shared by any number of threads once it is complete (adding a key
 * while another thread uses the set is not allowed); a stream verifier and
 * an options structure belong to one thread at a time, or are only read.
 *
 * The library reads nothing from the environment, prints nothing, never
 * aborts or exits, and changes nothing process-wide (memory functions,
 * signal handlers, umask, locale).
 */
#ifndef QUILLMAR_RECEIVER_H
#define QUILLMAR_RECEIVER_H

#include <stddef.h>
#include <stdint.h>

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

/* A status that must not be ignored, and a function on its way out. */
#if defined(__GNUC__) || defined(__clang__)
#define QUILLMAR_MUST_CHECK __attribute__((warn_unused_result))
#define QUILLMAR_DEPRECATED(why) __attribute__((deprecated(why)))
#elif defined(_MSC_VER)
#include <sal.h>
#define QUILLMAR_MUST_CHECK _Check_return_
#define QUILLMAR_DEPRECATED(why) __declspec(deprecated(why))
#else
#define QUILLMAR_MUST_CHECK
#define QUILLMAR_DEPRECATED(why)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A C header: its types are declared the C way. */
/* NOLINTBEGIN(modernize-use-using) */

/*
 * The outcome of a call, numbered in blocks so that a new verdict or error
 * never moves an old one: QUILLMAR_OK is 0, the verdicts (a signature or
 * switch judged and refused) are 100 to 199, the errors (no verdict could be
 * reached) 200 to 299. The names are the receivers' error codes.
 */
typedef enum quillmar_status {
  QUILLMAR_OK = 0,
  /* Verdicts. */
  QUILLMAR_MALFORMED = 100, /* a signature text, value or time stamp that is not well-formed */
  QUILLMAR_INVALID = 101,   /* the signature does not hold for this data, message or key */
  QUILLMAR_STALE = 102,     /* older than the maximum age */
  QUILLMAR_FUTURE = 103,    /* further ahead of the clock than the clock allowance */
  QUILLMAR_REPLAYED = 104,  /* not newer than the last accepted switch */
  /* Errors. */
  QUILLMAR_KEY = 200,   /* a key cannot be read, is not a public key, or not on P-224/256/384/521 */
  QUILLMAR_STATE = 201, /* the state file is broken, not a regular file, or cannot be written */
  QUILLMAR_LOCK = 202,  /* another receiver held the state for 10 seconds, or no way to lock */
  QUILLMAR_IO = 203,    /* the data cannot be read */
  QUILLMAR_ARGUMENT = 204,  /* a bad parameter: a NULL pointer, a negative age, bad options */
  QUILLMAR_NO_MEMORY = 205, /* memory ran out */
  QUILLMAR_INTERNAL = 206 /* the library failed in a way it does not expect; the message says how */
} quillmar_status;

/* The longest message, in bytes with its zero byte. */
#define QUILLMAR_MESSAGE_MAX 1024

/* A set of signers' public keys: a signature is valid when any key of the
 * set verifies it. A set of one key is the common case. */
typedef struct quillmar_keys quillmar_keys;

/* A signature check fed in pieces (begin, update, finish). */
typedef struct quillmar_verifier quillmar_verifier;

/*
 * Options of accepting a switch. All zero (`= {0}` in C, `{}` in C++, a
 * zeroed structure in any FFI) means the defaults: a maximum age of 300
 * seconds, a clock allowance of 300 seconds and the system's clock. A field
 * counts only when its bit is set in `fields`, so that 0 stays a value:
 *
 *   quillmar_switch_options options = {0};
 *   options.fields = QUILLMAR_OPTION_MAX_AGE;
 *   options.max_age = 3600;
 *
 * Later versions add fields at the end, each with a new bit; the size of the
 * caller's structure goes with every call (see quillmar_accept_switch).
 */
typedef struct quillmar_switch_options {
  /* The QUILLMAR_OPTION_ bits of the fields set below. */
  uint64_t fields;
  /* The oldest a switch may be, in seconds (0 or more). */
  int64_t max_age;
  /* How far a switch may be ahead of the clock, in seconds (0 or more). */
  int64_t clock_allowance;
  /* The clock, in seconds since 1970 (0 or more). */
  int64_t now;
} quillmar_switch_options;

#define QUILLMAR_OPTION_MAX_AGE UINT64_C(1)
#define QUILLMAR_OPTION_CLOCK_ALLOWANCE UINT64_C(2)
#define QUILLMAR_OPTION_NOW UINT64_C(4)

/* The library's version as text, "MAJOR.MINOR.PATCH": that of the library
 * loaded, which may be newer than QUILLMAR_RECEIVER_VERSION of the header a
 * program was built with. */
QUILLMAR_RECEIVER_API const char* quillmar_receiver_version(void);

/* The code of a status as the receivers spell it: "ok", "malformed",
 * "invalid", "stale", "future", "replayed", "key", "state", "lock", "io",
 * "argument", "no-memory", "internal"; "unknown" for any other number. The
 * text is static. */
QUILLMAR_RECEIVER_API const char* quillmar_status_code(quillmar_status status);

/* Non-zero only for QUILLMAR_OK: the signature is valid, the switch
 * accepted. Its negation is every refusal and every error alike. */
QUILLMAR_RECEIVER_API int quillmar_status_is_accepted(quillmar_status status);

/* Non-zero for a status that is neither QUILLMAR_OK nor a verdict: no
 * verdict could be reached (log the message and alert someone), including
 * any number this version does not know. Ask quillmar_status_is_accepted
 * first; this only tells a refusal from a failure. */
QUILLMAR_RECEIVER_API int quillmar_status_is_error(quillmar_status status);

/* Non-zero for the verdicts. Its negation holds for QUILLMAR_OK and for
 * every error alike, so `if (!quillmar_status_is_verdict(s))` would act on a
 * switch that could not be judged. */
QUILLMAR_DEPRECATED("its negation is not acceptance: use quillmar_status_is_accepted")
QUILLMAR_RECEIVER_API int quillmar_status_is_verdict(quillmar_status status);

/* Makes a set of one key: the public key of the key file whose `size` bytes
 * are at `pem`: one PEM "PUBLIC KEY" block, an EC key on P-224, P-256, P-384
 * or P-521 (the grammar every receiver shares: docs/receivers.md). On
 * QUILLMAR_OK *keys holds the set, to be freed with quillmar_keys_free; on
 * anything else *keys is NULL. Statuses: QUILLMAR_ARGUMENT (keys NULL, or
 * pem NULL with a size), QUILLMAR_KEY, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status quillmar_keys_from_pem(
    const void* pem, size_t size, quillmar_keys** keys, char* message, size_t message_size);

/* The same from the file at `path`. Statuses: QUILLMAR_ARGUMENT (keys or
 * path NULL), QUILLMAR_KEY (a file that cannot be read too),
 * QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_keys_from_file(const char* path, quillmar_keys** keys, char* message, size_t message_size);

/* Adds a key to a set, read as quillmar_keys_from_pem and _from_file read
 * theirs; on anything but QUILLMAR_OK the set is as it was. Statuses:
 * QUILLMAR_ARGUMENT (keys NULL, pem or path NULL), QUILLMAR_KEY,
 * QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status quillmar_keys_add_pem(
    quillmar_keys* keys, const void* pem, size_t size, char* message, size_t message_size);
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_keys_add_file(quillmar_keys* keys, const char* path, char* message, size_t message_size);

/* The number of keys in a set (0 for NULL). */
QUILLMAR_RECEIVER_API size_t quillmar_keys_count(const quillmar_keys* keys);

/* The curve of the set's key number `index` (from 0, in the order added):
 * "P-224", "P-256", "P-384" or "P-521" (static text), or NULL for a NULL set
 * or an index past the end. */
QUILLMAR_RECEIVER_API const char* quillmar_keys_curve(const quillmar_keys* keys, size_t index);

/* Frees a set; NULL is allowed. No call may be using it. */
QUILLMAR_RECEIVER_API void quillmar_keys_free(quillmar_keys* keys);

/* Checks the signature text `signature` ("r:s" as quillmar printed it)
 * against the `size` bytes at `data` (which may be NULL when size is 0).
 * Statuses, in the order checked: QUILLMAR_ARGUMENT (keys or signature
 * NULL), QUILLMAR_MALFORMED, QUILLMAR_ARGUMENT (data NULL with a size),
 * QUILLMAR_INVALID, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_verify_bytes(const quillmar_keys* keys, const char* signature, const void* data,
                      size_t size, char* message, size_t message_size);

/* The same against the bytes of the file at `path`, read in constant memory.
 * Statuses, in the order checked: QUILLMAR_ARGUMENT (keys or signature
 * NULL), QUILLMAR_MALFORMED, QUILLMAR_ARGUMENT (path NULL), QUILLMAR_IO (the
 * file cannot be read), QUILLMAR_INVALID, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_verify_file(const quillmar_keys* keys, const char* signature, const char* path,
                     char* message, size_t message_size);

/* The same against a SHA-256 digest of the data; on P-224 only the leftmost
 * 224 bits count. Statuses, in the order checked: QUILLMAR_ARGUMENT (keys,
 * signature or digest NULL, then `digest_size` other than 32),
 * QUILLMAR_MALFORMED, QUILLMAR_INVALID, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status quillmar_verify_digest(
    const quillmar_keys* keys, const char* signature, const unsigned char* digest,
    size_t digest_size, char* message, size_t message_size);

/* Starts a check of data given in pieces. On QUILLMAR_OK *verifier holds the
 * check, which keeps its own copy of the keys and the signature, and must be
 * ended by quillmar_verify_finish or quillmar_verify_abandon; on anything
 * else *verifier is NULL. Statuses, in the order checked: QUILLMAR_ARGUMENT
 * (keys, signature or verifier NULL), QUILLMAR_MALFORMED,
 * QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_verify_begin(const quillmar_keys* keys, const char* signature,
                      quillmar_verifier** verifier, char* message, size_t message_size);

/* Feeds the next `size` bytes. Statuses: QUILLMAR_ARGUMENT (verifier NULL,
 * or data NULL with a size). */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_verify_update(quillmar_verifier* verifier, const void* data, size_t size);

/* Ends the check and frees the verifier, whatever the outcome: QUILLMAR_OK
 * when the signature holds for all the bytes fed. Statuses:
 * QUILLMAR_ARGUMENT (verifier NULL), QUILLMAR_INVALID, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_verify_finish(quillmar_verifier* verifier, char* message, size_t message_size);

/* Frees a verifier without a verdict; NULL is allowed. */
QUILLMAR_RECEIVER_API void quillmar_verify_abandon(quillmar_verifier* verifier);

/* Checks the signature of a switch: `value` "true" or "false", `timestamp`
 * the text quillmar printed (1 to 18 decimal digits, no leading zero). It
 * says nothing about freshness: use quillmar_accept_switch to act on a
 * switch. Statuses, in the order checked: QUILLMAR_ARGUMENT (keys,
 * signature, value or timestamp NULL), QUILLMAR_MALFORMED (value, then time
 * stamp, then signature text), QUILLMAR_INVALID, QUILLMAR_NO_MEMORY. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_check_switch(const quillmar_keys* keys, const char* signature, const char* value,
                      const char* timestamp, char* message, size_t message_size);

/* The same with the time stamp as a number: 1 to 10^18 - 1, anything else is
 * QUILLMAR_MALFORMED. */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status
quillmar_check_switch_unix(const quillmar_keys* keys, const char* signature, const char* value,
                           int64_t timestamp, char* message, size_t message_size);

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
 * Statuses, in the order they are checked: QUILLMAR_ARGUMENT (keys,
 * signature, value or timestamp NULL), QUILLMAR_MALFORMED (value, time
 * stamp, signature text), QUILLMAR_INVALID, QUILLMAR_ARGUMENT (the options,
 * then state_path NULL or empty), QUILLMAR_STATE or QUILLMAR_LOCK,
 * QUILLMAR_FUTURE, QUILLMAR_REPLAYED, QUILLMAR_STALE, QUILLMAR_STATE (the
 * write), QUILLMAR_NO_MEMORY. Only QUILLMAR_OK changes the state file.
 *
 * Options: quillmar_accept_switch is a macro that passes the size of the
 * header's quillmar_switch_options to quillmar_accept_switch_, which takes
 * it as `options_size` (an FFI caller passes the size of the structure it
 * allocated). The options are QUILLMAR_ARGUMENT when the size is smaller
 * than the first version's structure (32 bytes), when bytes past the
 * structure this library knows are not zero, when `fields` has a bit this
 * library does not know (a field of a newer header, which it would ignore),
 * or when a field set is negative.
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
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status quillmar_accept_switch_(
    const quillmar_keys* keys, const char* signature, const char* value, const char* timestamp,
    const char* state_path, const quillmar_switch_options* options, size_t options_size,
    char* message, size_t message_size);
#define quillmar_accept_switch(keys, signature, value, timestamp, state_path, options, message, \
                               message_size)                                                    \
  quillmar_accept_switch_((keys), (signature), (value), (timestamp), (state_path), (options),   \
                          sizeof(quillmar_switch_options), (message), (message_size))

/* The same with the time stamp as a number (see quillmar_check_switch_unix). */
QUILLMAR_MUST_CHECK QUILLMAR_RECEIVER_API quillmar_status quillmar_accept_switch_unix_(
    const quillmar_keys* keys, const char* signature, const char* value, int64_t timestamp,
    const char* state_path, const quillmar_switch_options* options, size_t options_size,
    char* message, size_t message_size);
#define quillmar_accept_switch_unix(keys, signature, value, timestamp, state_path, options,        \
                                    message, message_size)                                         \
  quillmar_accept_switch_unix_((keys), (signature), (value), (timestamp), (state_path), (options), \
                               sizeof(quillmar_switch_options), (message), (message_size))

/* NOLINTEND(modernize-use-using) */

#ifdef __cplusplus
}
#endif

#endif /* QUILLMAR_RECEIVER_H */
