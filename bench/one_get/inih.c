/* The same one get on inih: the file parsed until the entry is found. */
#include <ini.h>
#include <stdio.h>
#include <string.h>

static int Handler(void* user, const char* section, const char* name, const char* value) {
  char* text = user;
  if (strcmp(section, "Product0") == 0 && strcmp(name, "City") == 0) {
    snprintf(text, 256, "%s", value);
    return 0; /* found: stop the parse */
  }
  return 1;
}

int main(int argc, char** argv) {
  char text[256] = "";
  if (argc != 2) return 2;
  ini_parse(argv[1], Handler, text);
  return text[0] == '\0';
}
