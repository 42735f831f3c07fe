/* The C interface's header as a C99 compiler sees it: it must compile
 * without a warning, and its constants must be usable in constant
 * expressions. */
#include "morvel/morvel_c.h"

typedef char morvel_ok_is_zero[MORVEL_OK == 0 ? 1 : -1];

int morvel_c_header_check(void) {
  morvel_creator* creator = morvel_creator_new();
  int code = morvel_creator_set(creator, MORVEL_CREATE_FORM, MORVEL_FORM_SECOND);
  morvel_creator_free(creator);
  return code == MORVEL_OK && MORVEL_VERSION_NUMBER > 0 ? 0 : 1;
}
