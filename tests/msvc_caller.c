/*
 * A caller built as Microsoft's toolchain builds one: compiled by clang for
 * the MSVC target against the public header, linked by lld-link through
 * ZDREL32.lib, with no C runtime at all. It writes its results with
 * kernel32's own calls and exits with the number of failed checks.
 */
#include <stdint.h>

#include "zdrel32.h"

typedef void *Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void *bytes, uint32_t count,
                                              uint32_t *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);

/* The compiler's own references when a program uses floating point or
 * clears memory, which a C runtime would otherwise satisfy. */
int _fltused = 0;
void *memset(void *bytes, int value, size_t count) {
  unsigned char *byte = (unsigned char *)bytes;
  while (count-- > 0) *byte++ = (unsigned char)value;
  return bytes;
}

static uint32_t g_failures = 0;

static uint32_t Length(const char *text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

static int Same(const char *a, const char *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

static void Say(const char *text) {
  uint32_t written = 0;
  WriteFile(GetStdHandle((uint32_t)-11), text, Length(text), &written, 0);
}

static void Check(int passed, const char *what) {
  Say(passed ? "ok   " : "FAIL ");
  Say(what);
  Say("\r\n");
  if (!passed) ++g_failures;
}

void Start(void) {
  char text[64];
  char product[64];
  double number = 0.0;
  uint32_t stamp = 0;
  Check(UP_RegisterProduct("Msvc") == 1, "UP_RegisterProduct");
  Check(UP_SetSpecificString("Msvc", "City", "Lisbon") == 1, "UP_SetSpecificString");
  Check(UP_GetSpecificString("Msvc", "City", text, sizeof text, &stamp) == 1 && Same(text, "Lisbon") && stamp > 0,
        "UP_GetSpecificString reads it back with its timestamp");
  Check(UP_SetSpecificDouble("Msvc", "Income", 1234.5) == 1, "UP_SetSpecificDouble");
  Check(UP_GetNewestDouble("Income", &number, product, sizeof product) == 1 && number == 1234.5 &&
            Same(product, "Msvc"),
        "UP_GetNewestDouble finds it and its writer");
  Check(UP_TimestampIsNewer(4294967295u, 1u) == 1 && UP_TimestampIsNewer(1u, 2u) == 0,
        "UP_TimestampIsNewer gets its arguments in order");
  Check(UP_UnRegisterProduct("Msvc") == 1 && UP_GetSpecificString("Msvc", "City", text, sizeof text, 0) == 0,
        "UP_UnRegisterProduct");
  Check(WEP(0) == 1, "WEP");
  ExitProcess(g_failures);
}
