/* Compiled as C: the public header must stay usable from C. */
#include <stdio.h>

#include "zdrel32.h"

int main(void) {
  int failures = 0;
  if (WEP(0) != 1 || WEP(-7) != 1) failures++;
  if (UP_TimestampIsNewer(1u, 0u) != 1 || UP_TimestampIsNewer(0u, 0u) != 0) failures++;
  if (UP_RegisterProduct(NULL) != 0 || UP_RegisterProduct("") != 0) failures++;
  if (UP_ORDINAL_TIMESTAMP_IS_NEWER != 16) failures++;
  if (failures != 0) printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
