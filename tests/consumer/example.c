/* Makes a diff between two versions of some bytes in memory through the C
 * interface, rebuilds the new version from the old one and the diff, and
 * shows the error code a diff gives when applied to the wrong old file. */
#include <morvel/morvel_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kSize = 200000 };

/* Reports a failed call; returns 1 for main's exit status. */
static int failed(const char* call, int code) {
  fprintf(stderr, "%s: %s\n", call, morvel_error_name(code));
  return 1;
}

int main(void) {
  unsigned char* old_version = malloc(kSize);
  unsigned char* new_version = malloc(kSize);
  void* diff = NULL;
  void* result = NULL;
  size_t diff_size = 0, result_size = 0, i;
  morvel_creator* creator = morvel_creator_new();
  morvel_applier* applier = morvel_applier_new();
  int code, status = 1;

  if (old_version == NULL || new_version == NULL || creator == NULL || applier == NULL) goto done;
  for (i = 0; i < kSize; ++i) old_version[i] = (unsigned char)(i * i >> 7);
  memcpy(new_version, old_version, kSize);
  memcpy(new_version + 5000, "new", 3);
  memset(new_version + 120000, 0, 10000);

  /* The second form (the default) at level 3, stored as made on day 93. */
  code = morvel_creator_set(creator, MORVEL_CREATE_DAY, 93);
  if (code != MORVEL_OK) {
    status = failed("morvel_creator_set", code);
    goto done;
  }
  code = morvel_create_memory(creator, old_version, kSize, new_version, kSize, &diff, &diff_size);
  if (code != MORVEL_OK) {
    status = failed("morvel_create_memory", code);
    goto done;
  }
  /* Returns MORVEL_OK only once the result passed its check. */
  code = morvel_apply_memory(applier, old_version, kSize, diff, diff_size, &result, &result_size);
  if (code != MORVEL_OK) {
    status = failed("morvel_apply_memory", code);
    goto done;
  }
  if (result_size != kSize || memcmp(result, new_version, kSize) != 0) goto done;
  printf("libmorvel %s: %zu bytes rebuilt from a diff of %zu bytes\n", morvel_version_string(), result_size, diff_size);

  /* A diff fits only the old file it was made from. */
  morvel_free(result);
  result = NULL;
  code = morvel_apply_memory(applier, old_version, kSize - 1, diff, diff_size, &result, &result_size);
  printf("refused as expected: %s\n", morvel_error_name(code));
  if (code == MORVEL_ERROR_WRONG_OLD_SIZE && result == NULL) status = 0;

done:
  morvel_free(result);
  morvel_free(diff);
  morvel_applier_free(applier);
  morvel_creator_free(creator);
  free(new_version);
  free(old_version);
  return status;
}
