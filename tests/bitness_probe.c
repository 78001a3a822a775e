/*
 * One step of the test that 32-bit and 64-bit programs share one profile:
 *   bitness_probe where                      print the profile's path
 *   bitness_probe write PRODUCT KEY VALUE    enrol PRODUCT and store VALUE
 *   bitness_probe expect KEY VALUE PRODUCT   the newest KEY must be VALUE by PRODUCT
 * Exit status 0 when the step did what it says.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "zdrel32.h"

int main(int argc, char **argv) {
  char value[256];
  char product[256];
  if (argc == 2 && strcmp(argv[1], "where") == 0) {
    char directory[MAX_PATH];
    GetWindowsDirectoryA(directory, sizeof directory);
    printf("%s\\zandurel.ini\n", directory);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "write") == 0) {
    return UP_RegisterProduct(argv[2]) == 1 && UP_SetSpecificString(argv[2], argv[3], argv[4]) == 1 ? 0 : 1;
  }
  if (argc == 5 && strcmp(argv[1], "expect") == 0) {
    if (UP_GetNewestString(argv[2], value, sizeof value, product, sizeof product) != 1) {
      printf("no newest %s\n", argv[2]);
      return 1;
    }
    printf("newest %s: %s by %s (%d-bit reader)\n", argv[2], value, product, (int)(8 * sizeof(void *)));
    return strcmp(value, argv[3]) == 0 && strcmp(product, argv[4]) == 0 ? 0 : 1;
  }
  fprintf(stderr, "usage: bitness_probe where | write PRODUCT KEY VALUE | expect KEY VALUE PRODUCT\n");
  return 2;
}
