/*
 * Every error code of libmorvel, in one list: the C interface's enum
 * (morvel_c.h), the library's own, their names, their sentences and their
 * classes are all made from it, so no code is ever kept in two places.
 * C and C++ alike; included by morvel_c.h.
 *
 * MORVEL_LIBRARY_ERRORS(X) lists the failures of the work itself,
 * MORVEL_INTERFACE_ERRORS(X) those only a call of the interface can have
 * (a handle in the wrong state, a buffer too small). Each entry is
 *   X(NAME, name, value, kind, sentence)
 * NAME as in MORVEL_ERROR_NAME, name in lower case, value pinned (never
 * changed, a new code takes a new one), kind one of the MORVEL_CLASS_*
 * below, and one English sentence for logs (programs word their own).
 */
#ifndef MORVEL_MORVEL_ERRORS_H
#define MORVEL_MORVEL_ERRORS_H

/* What kind of failure a code is. */
#define MORVEL_CLASS_OTHER 0
/* The diff itself is damaged (ostrid's exit code 3). */
#define MORVEL_CLASS_FAULTY_DIFF 1
/* The diff does not describe a file that can be rebuilt from this old file:
 * the verdict a check gives, reached early (ostrid's "BAD CRC!"). */
#define MORVEL_CLASS_CHECK_FAILURE 2

/* clang-format off */
#define MORVEL_LIBRARY_ERRORS(X) \
  X(IO, io_error, 1, MORVEL_CLASS_OTHER, "a read or write failed") \
  X(CANNOT_OPEN, cannot_open, 2, MORVEL_CLASS_OTHER, "cannot open the file") \
  X(CANNOT_CREATE, cannot_create, 3, MORVEL_CLASS_OTHER, "cannot create the file, or another run holds it") \
  X(OLD_TOO_SMALL, old_too_small, 4, MORVEL_CLASS_OTHER, "the old file has fewer than 8 bytes") \
  X(NEW_TOO_SMALL, new_too_small, 5, MORVEL_CLASS_OTHER, "the new file has fewer than 8 bytes") \
  X(TOO_LARGE, too_large, 6, MORVEL_CLASS_OTHER, "the file reaches the size limit of 2^31 bytes") \
  X(TEXT_TOO_LONG, text_too_long, 7, MORVEL_CLASS_OTHER, "the free text is longer than 255 bytes") \
  X(WRONG_OLD_SIZE, wrong_old_size, 8, MORVEL_CLASS_OTHER, "the old file is not the size the diff was made against") \
  X(SHORT_OLD_FILE, short_old_file, 9, MORVEL_CLASS_CHECK_FAILURE, "a copy reaches behind the end of the old file") \
  X(SHORT_DIFF, short_diff, 10, MORVEL_CLASS_CHECK_FAILURE, "the diff ends early") \
  X(UNDEFINED_OPCODE, undefined_opcode, 11, MORVEL_CLASS_FAULTY_DIFF, "the diff holds an undefined opcode") \
  X(BAD_COPY_POSITION, bad_copy_position, 12, MORVEL_CLASS_FAULTY_DIFF, "the diff copies from beyond the size limit") \
  X(SIZE_BOUND, size_bound, 13, MORVEL_CLASS_FAULTY_DIFF, "the rebuilt file would reach the size bound") \
  X(CHECK_FAILED, check_failed, 14, MORVEL_CLASS_CHECK_FAILURE, "the rebuilt file fails its check") \
  X(RENAME_FAILED, rename_failed, 15, MORVEL_CLASS_OTHER, "the result cannot take its name") \
  X(OUT_OF_MEMORY, out_of_memory, 16, MORVEL_CLASS_OTHER, "not enough memory") \
  X(DAMAGED_DIFF, damaged_diff, 17, MORVEL_CLASS_FAULTY_DIFF, "the diff's compression is damaged") \
  X(SHORT_HEADER, short_header, 18, MORVEL_CLASS_FAULTY_DIFF, "the diff ends inside its header") \
  X(BAD_ARGUMENT, bad_argument, 19, MORVEL_CLASS_OTHER, "a value given is outside its range") \
  X(BAD_CHECK_TEXT, bad_check_text, 20, MORVEL_CLASS_FAULTY_DIFF, "the diff's check text is damaged") \
  X(UNDECIDABLE_STEP, undecidable_step, 21, MORVEL_CLASS_OTHER, \
    "a stopped run left the old file and a result, and nothing tells which is which") \
  X(BAD_SIGNATURE, bad_signature, 22, MORVEL_CLASS_OTHER, "the diff is not signed by an accepted key") \
  X(NO_SPACE, no_space, 23, MORVEL_CLASS_OTHER, \
    "the new file would not fit into the free space of its file system") \
  X(NAME_CHANGED, name_changed, 26, MORVEL_CLASS_OTHER, \
    "the name no longer leads to the file the step checked; it is left as it is")

#define MORVEL_INTERFACE_ERRORS(X) \
  X(BAD_STATE, bad_state, 24, MORVEL_CLASS_OTHER, "the call does not fit the handle's state") \
  X(TOO_SMALL_BUFFER, too_small_buffer, 25, MORVEL_CLASS_OTHER, "the buffer given is too small for the text") \
  X(UNKNOWN, unknown, 99, MORVEL_CLASS_OTHER, "an error this version of the interface has no code for")
/* clang-format on */

#endif /* MORVEL_MORVEL_ERRORS_H */
