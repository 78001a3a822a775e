/* What the one-get program is linked against in place of the library: the
   same symbol under the same version, in an object whose name is the
   library's own path. The program then loads the library straight from
   that path, as an installed program finds it in the loader's cache at its
   first lookup, instead of searching the build tree's run path (about
   twenty failed opens and stats that no installed program makes, and that
   its C library would then be searched through too). This object is never
   loaded. */
#include "zdrel32.h"

int32_t UP_GetSpecificString(const char *product, const char *key, char *text, int32_t length,
                             uint32_t *timestamp) {
  (void)product;
  (void)key;
  (void)text;
  (void)length;
  (void)timestamp;
  return 0;
}
