/* One get, as a C program that reads one value at start does it: the
   shared library loaded, the profile found and read, the value copied. */
#include <stdio.h>

#include "zdrel32.h"

int main(void) {
  char text[256];
  uint32_t timestamp = 0;
  if (!UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp)) return 1;
  return text[0] == '\0';
}
