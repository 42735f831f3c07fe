/*
 * libmorvel's C interface (C99, usable from C++ and from any language that
 * calls C: Python's ctypes, Rust, Go, ...).
 *
 * - Handles are opaque: a creator makes diffs, an applier applies them. Their
 *   parameters are set by calls, so no structure of this interface is ever
 *   part of the ABI, and new parameters come as new values of an enum.
 * - Every call that can fail returns MORVEL_OK (0) or an error code. The
 *   codes' values never change; new ones get new values. morvel_error_name()
 *   names a code; the handle tells the file concerned and the system's errno
 *   of its last failure.
 * - A handle is used by one thread at a time; different handles may be used
 *   from different threads at once. A call on a handle that another thread
 *   is in a call on returns MORVEL_ERROR_BAD_STATE at once and changes
 *   nothing. Functions without a handle are thread-safe.
 * - Names of files are byte strings as the file system takes them, ended by
 *   a zero byte. Nothing here prints or ends the process.
 */
#ifndef MORVEL_MORVEL_C_H
#define MORVEL_MORVEL_C_H

#include <stddef.h>
#include <stdint.h>

#include "morvel/export.h"
#include "morvel/morvel_errors.h"
#include "morvel/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

/* The version of the library actually loaded: major * 10000 + minor * 100 +
 * patch (20000 for 2.0.0). Compare with MORVEL_VERSION_NUMBER, the version
 * of the headers a program was built with. */
#define MORVEL_VERSION_NUMBER (MORVEL_VERSION_MAJOR * 10000 + MORVEL_VERSION_MINOR * 100 + MORVEL_VERSION_PATCH)
MORVEL_API unsigned morvel_version_number(void);
/* The same as text, such as "2.0.0"; a static string. */
MORVEL_API const char* morvel_version_string(void);

/* ---- Errors ------------------------------------------------------------- */

/* Error codes (morvel_errors.h lists them, with their sentences). Pinned:
 * these values never change. */
#define MORVEL_ERROR_ENUMERATOR(NAME, name, value, kind, text) MORVEL_ERROR_##NAME = (value),
enum morvel_error_code {
  MORVEL_OK = 0,
  MORVEL_LIBRARY_ERRORS(MORVEL_ERROR_ENUMERATOR) MORVEL_INTERFACE_ERRORS(MORVEL_ERROR_ENUMERATOR)
};
#undef MORVEL_ERROR_ENUMERATOR

/* The code's name, such as "MORVEL_ERROR_CHECK_FAILED"; "MORVEL_ERROR_UNKNOWN"
 * for a value that is no code. A static string. */
MORVEL_API const char* morvel_error_name(int code);
/* One English sentence for the code, such as "the rebuilt file fails its
 * check", for logs and messages; a sentence for a value that is no code too.
 * A static string. */
MORVEL_API const char* morvel_error_text(int code);
/* Whether code says the diff is damaged (exit code 3 of ostrid). */
MORVEL_API int morvel_error_is_faulty_diff(int code);
/* Whether code says the rebuilt file is not the one the diff describes
 * (ostrid's "BAD CRC!"). */
MORVEL_API int morvel_error_is_check_failure(int code);

/* Releases memory that a call of this interface gave to the caller. */
MORVEL_API void morvel_free(void* memory);

/* Progress of a long call, on the calling thread: stage is one of the
 * values below, done and total count bytes (total 0 where it is not known). */
enum morvel_stage { MORVEL_STAGE_INDEXING = 0, MORVEL_STAGE_SCANNING = 1, MORVEL_STAGE_APPLYING = 2 };
typedef void (*morvel_progress_fn)(void* user, int stage, uint64_t done, uint64_t total);

/* ---- Creating diffs ----------------------------------------------------- */

typedef struct morvel_creator morvel_creator;

/* A creator with the defaults: the second form at level 3, with the check
 * text, today's day number. NULL when memory runs out. */
MORVEL_API morvel_creator* morvel_creator_new(void);
/* Releases a creator; NULL is allowed. */
MORVEL_API void morvel_creator_free(morvel_creator* creator);

enum morvel_create_parameter {
  /* 0: the plain form; 1: the plain form as one zstd frame (LEVEL as the
   * level); 2 (default): the second form. */
  MORVEL_CREATE_FORM = 1,
  /* 1 (fastest) to 19 (smallest); 3 by default. */
  MORVEL_CREATE_LEVEL = 2,
  /* The day number stored in the diff, 1 to 366; today's by default. */
  MORVEL_CREATE_DAY = 3,
  /* Plain forms: 1 (default) writes the check text, 0 leaves the free text
   * empty (a diff as older versions wrote it). */
  MORVEL_CREATE_CHECK_TEXT = 4,
  /* Plain forms: blocks of this many bytes (4 to 65532), or about this many
   * blocks (1 to 65535); 0 (default) lets the library choose. */
  MORVEL_CREATE_BLOCK_SIZE = 5,
  MORVEL_CREATE_BLOCK_COUNT = 6,
  /* Threads a call may use beside the calling one: -1 (default) as the
   * library sees fit (the second form a few, the compressed plain form one
   * per core); 0 none, the calling thread does everything; 1 to 256 at most
   * that many at once. The second form's diff is the same byte for byte
   * whatever the value; the compressed plain form's differs between 0 and
   * the others in how its frame is cut, never in what it rebuilds. */
  MORVEL_CREATE_WORKERS = 7
};
enum morvel_form { MORVEL_FORM_PLAIN = 0, MORVEL_FORM_PLAIN_ZSTD = 1, MORVEL_FORM_SECOND = 2 };

/* Sets a parameter; MORVEL_ERROR_BAD_ARGUMENT for an unknown parameter or a
 * value outside its range (the creator then stays as it was). */
MORVEL_API int morvel_creator_set(morvel_creator* creator, int parameter, int64_t value);
/* Signs every diff with a secret key, given as the text of a key file
 * (morvel_generate_keys); NULL signs no more. MORVEL_ERROR_BAD_ARGUMENT for
 * a text that holds no secret key. A plain form needs its check text. */
MORVEL_API int morvel_creator_set_signing_key(morvel_creator* creator, const char* secret_key_text);
/* Called as the old file is indexed and the new one scanned; NULL for none. */
MORVEL_API int morvel_creator_set_progress(morvel_creator* creator, morvel_progress_fn progress, void* user);

/* Writes the diff that rebuilds new_path from old_path to diff_path, under a
 * temporary name that takes diff_path only when the diff is complete (a
 * file or a link at diff_path is replaced, never written through). */
MORVEL_API int morvel_create_files(morvel_creator* creator, const char* old_path, const char* new_path,
                                   const char* diff_path);
/* The same from memory: *diff and *diff_size receive the diff, which the
 * caller releases with morvel_free. Both are left alone on failure. */
MORVEL_API int morvel_create_memory(morvel_creator* creator, const void* old_bytes, size_t old_size,
                                    const void* new_bytes, size_t new_size, void** diff, size_t* diff_size);

/* The file concerned by the creator's last failure ("" when none), and the
 * system's errno of it (0 when none). Valid until the next call on it. */
MORVEL_API const char* morvel_creator_error_file(const morvel_creator* creator);
MORVEL_API int morvel_creator_error_errno(const morvel_creator* creator);

/* ---- Applying diffs ------------------------------------------------------ */

typedef struct morvel_applier morvel_applier;

/* An applier with the defaults; NULL when memory runs out. */
MORVEL_API morvel_applier* morvel_applier_new(void);
MORVEL_API void morvel_applier_free(morvel_applier* applier);

enum morvel_apply_parameter {
  /* A plain diff that would rebuild this many bytes or more is refused;
   * 2^31 by default. */
  MORVEL_APPLY_SIZE_BOUND = 1,
  /* 1: hash the old file first and refuse it early when it is not the one
   * the diff was made from; 0 (default): only the result is checked. */
  MORVEL_APPLY_CHECK_OLD_FILE = 2,
  /* Bytes of the result's file system that a result never takes
   * (MORVEL_ERROR_NO_SPACE before anything is written where the new file's
   * stated size, or what it takes with its runs of zeros as holes, does not
   * fit above them; the same while writing one whose size is not stated);
   * -1 (default): 5 % of the file system, at most 1 GiB; 0: none. */
  MORVEL_APPLY_ROOM_RESERVE = 3,
  /* Threads a call may use beside the calling one: -1 (default) or 1 to
   * 256: a diff fed in pieces is applied on a thread of the library's own
   * as it arrives; 0: no thread at all, the pieces wait in an unnamed
   * temporary file in the result's directory (bounded memory, the diff's
   * size on disk) and morvel_applier_finish applies them on the calling
   * thread. */
  MORVEL_APPLY_WORKERS = 4
};
MORVEL_API int morvel_applier_set(morvel_applier* applier, int parameter, int64_t value);
/* Accepts diffs signed by this public key, given as the text of a key file;
 * once a key is added, only signed diffs are applied. MORVEL_ERROR_BAD_ARGUMENT
 * for a text that holds no public key. */
MORVEL_API int morvel_applier_add_public_key(morvel_applier* applier, const char* public_key_text);
/* Called as the rebuilt file grows; NULL for none. While a diff is fed in
 * pieces it is called from the thread that applies it: the library's own,
 * or with MORVEL_APPLY_WORKERS 0 the caller's in morvel_applier_finish. */
MORVEL_API int morvel_applier_set_progress(morvel_applier* applier, morvel_progress_fn progress, void* user);

/* Rebuilds the file diff_path describes from old_path into result_path
 * (written under a temporary name, which takes result_path once the result
 * passed its check). old_path and diff_path are never changed. */
MORVEL_API int morvel_apply_files(morvel_applier* applier, const char* old_path, const char* diff_path,
                                  const char* result_path);
/* The same in memory: *result and *result_size receive the rebuilt file,
 * which the caller releases with morvel_free. */
MORVEL_API int morvel_apply_memory(morvel_applier* applier, const void* old_bytes, size_t old_size, const void* diff,
                                   size_t diff_size, void** result, size_t* result_size);

/* A diff that arrives in pieces (from a socket, say): begin, feed each piece
 * as it comes, finish. The rebuilt file goes to result_path as in
 * morvel_apply_files. feed may return a failure before the diff is whole;
 * the application is then over, and finish returns the same failure. */
/* While a diff is being fed, the applier takes no other diff
 * (MORVEL_ERROR_BAD_STATE). */
MORVEL_API int morvel_applier_begin(morvel_applier* applier, const char* old_path, const char* result_path);
MORVEL_API int morvel_applier_feed(morvel_applier* applier, const void* piece, size_t size);
MORVEL_API int morvel_applier_finish(morvel_applier* applier);

/* Applies a chain of diffs, as ostrid does: ordered by the links of their
 * check texts where each has one, else by the day numbers stored in them
 * across the turn of the year (today: 1 to 366, or 0 for today's), each
 * result named after new_pattern (its first "*" becomes the diff's day in
 * three digits) in place of its old file, and each applied diff deleted.
 * Each diff is opened once, here, and never read by its name again;
 * MORVEL_ERROR_NAME_CHANGED when its name, or an old file's, leads to
 * another file by the time it is deleted (that file stays). last_name
 * (capacity last_name_size, NULL for none) receives the last result's
 * name. */
MORVEL_API int morvel_apply_chain(morvel_applier* applier, const char* old_path, const char* new_pattern,
                                  const char* const* diff_paths, size_t diff_count, int today, char* last_name,
                                  size_t last_name_size);

MORVEL_API const char* morvel_applier_error_file(const morvel_applier* applier);
MORVEL_API int morvel_applier_error_errno(const morvel_applier* applier);

/* ---- What a diff says of itself, and keys -------------------------------- */

/* Reads the header of the diff at diff_path (any form): its day, and its
 * check text (the XXH128 hashes of the old and the new file and the new
 * size, with a signature where it has one) into text (capacity text_size,
 * "" when the diff has none). Either pointer may be NULL. */
MORVEL_API int morvel_diff_header(const char* diff_path, uint16_t* day, char* text, size_t text_size);

/* Everything a diff's header says (any form), read once: an info that the
 * caller releases with morvel_diff_info_free (NULL is allowed). *info is
 * left alone on failure: MORVEL_ERROR_SHORT_HEADER, _DAMAGED_DIFF and
 * _BAD_CHECK_TEXT as applying the diff would give them. Nothing is applied
 * or checked against any file. */
typedef struct morvel_diff_info morvel_diff_info;
MORVEL_API int morvel_diff_info_read(const char* diff_path, morvel_diff_info** info);
MORVEL_API int morvel_diff_info_read_memory(const void* diff, size_t diff_size, morvel_diff_info** info);
MORVEL_API void morvel_diff_info_free(morvel_diff_info* info);

enum morvel_diff_fact {
  /* Numbers (morvel_diff_info_get): */
  MORVEL_INFO_FORM = 1,     /* MORVEL_FORM_PLAIN, MORVEL_FORM_PLAIN_ZSTD or MORVEL_FORM_SECOND */
  MORVEL_INFO_DAY = 2,      /* the day number the diff was made on */
  MORVEL_INFO_OLD_SIZE = 3, /* bytes of the old file it applies to */
  MORVEL_INFO_NEW_SIZE = 4, /* bytes of the new file; -1 where the diff does not say (a plain one without check text) */
  MORVEL_INFO_BLOCK_SIZE = 5, /* the plain form's block size; 0 for the second form */
  MORVEL_INFO_SIGNED = 6,     /* 1 where it carries a signature, else 0 */
  /* Texts (morvel_diff_info_text): */
  MORVEL_INFO_OLD_HASH = 7, /* XXH128 of the old file, 32 hex digits as xxhsum -H2 prints it; "" without check text */
  MORVEL_INFO_NEW_HASH = 8, /* the same of the new file */
  /* The fingerprint (morvel_key_fingerprint) of the key the diff names as
   * its signer where its signature verifies with that key; "" otherwise.
   * It tells who signed, not whether to trust it: morvel_diff_info_signed_by
   * checks against a key of the caller's. */
  MORVEL_INFO_SIGNER = 9
};
/* A number of the info into *value; MORVEL_ERROR_BAD_ARGUMENT for a fact
 * that is a text or none. */
MORVEL_API int morvel_diff_info_get(const morvel_diff_info* info, int fact, int64_t* value);
/* A text of the info into text (capacity text_size; 52 bytes hold every
 * one); MORVEL_ERROR_BAD_ARGUMENT for a fact that is a number or none. */
MORVEL_API int morvel_diff_info_text(const morvel_diff_info* info, int fact, char* text, size_t text_size);
/* Whether the diff's signature is that of the public key given as the text
 * of its key file: *signed_by 1 or 0. MORVEL_ERROR_BAD_ARGUMENT for a text
 * that holds no public key. */
MORVEL_API int morvel_diff_info_signed_by(const morvel_diff_info* info, const char* public_key_text, int* signed_by);

/* The fingerprint of a public key given as the text of its key file:
 * "SHA256:" and 43 base64 characters, into text (at least 51 bytes), as
 * morvel --keygen and ostrid --info show it. */
MORVEL_API int morvel_key_fingerprint(const char* public_key_text, char* text, size_t text_size);

/* A new Ed25519 key pair as the texts of its two key files (one line each,
 * with a line break): the secret key into secret_text (at least 112 bytes)
 * and the public key into public_text (at least 68 bytes). */
MORVEL_API int morvel_generate_keys(char* secret_text, size_t secret_size, char* public_text, size_t public_size);

#ifdef __cplusplus
}
#endif

#endif /* MORVEL_MORVEL_C_H */
