/*
 * Runs scripted sequences of calls through the public header and prints
 * every result and every value read back, one line per call. The same
 * program is built natively and for Windows; the two builds' output must be
 * the same line for line.
 *
 * Timestamps of writes made now print as "now"; hand-written entries carry
 * fixed ones, so that the newest-value choices do not depend on the clock.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zdrel32.h"

#ifdef _WIN32
#include <windows.h>
#endif

/* Six scenarios exercise enrolment, stored values and newest-value queries against one profile
   file. A scenario calls Begin to clear or replace that file, then goes through thin wrappers that
   make a library call and print its arguments, result and outputs. g_profile_path and g_started
   are shared, so main fills both before the first scenario. No library result is judged here; a
   wrong answer shows up as a difference in the printed text. */
static char g_profile_path[1024];
/* Second in which the run began, the lower bound by which PrintStamp tells fresh stamps from
   hand-written ones such as 700. */
static uint32_t g_started;

static void FindProfilePath(void) {
#ifdef _WIN32
  /* The 16 bytes held back leave room for the file name appended next: 13 characters and the
     closing zero. */
  GetWindowsDirectoryA(g_profile_path, sizeof g_profile_path - 16);
  strcat(g_profile_path, "\\zandurel.ini");
#else
  const char *directory = getenv("ZDREL_PROFILE_DIR");
  snprintf(g_profile_path, sizeof g_profile_path, "%s/zandurel.ini", directory ? directory : ".");
#endif
}

/* Starts a scenario on an empty profile, or on one written by hand. */
static void Begin(const char *title, const char *hand_written, size_t length) {
  FILE *file;
  printf("== %s\n", title);
  remove(g_profile_path);
  if (hand_written == NULL) return;
  /* Binary mode keeps the line ends as written; text mode on Windows would turn the bare line
     feeds of kOddProfile into CR LF. */
  file = fopen(g_profile_path, "wb");
  if (file == NULL || fwrite(hand_written, 1, length, file) != length) {
    printf("cannot write %s\n", g_profile_path);
    exit(2);
  }
  fclose(file);
}

static void PrintText(const char *text) {
  /* Read as unsigned so that a byte such as E9 prints as two hex digits; a negative char would be
     widened by %02X to FFFFFFE9. */
  const unsigned char *c;
  putchar('"');
  for (c = (const unsigned char *)text; *c != 0; ++c) {
    if (*c < 32 || *c > 126 || *c == '"' || *c == '\\') {
      printf("\\x%02X", *c);
    } else {
      putchar(*c);
    }
  }
  putchar('"');
}

static void PrintStamp(uint32_t timestamp) {
  /* The upper bound is read afresh, since writes go on during the run, with one second to spare.
     Hand-written times and the preset 12345 fall below g_started and print as digits. */
  if (timestamp >= g_started && timestamp <= (uint32_t)time(NULL) + 1) {
    printf(" at now");
  } else {
    printf(" at %lu", (unsigned long)timestamp);
  }
}

/* Prints the bit pattern instead of decimal digits, so that no rounding or library formatting
   hides a difference; -0.0 and 0.0 also come out differently. */
static void PrintNumber(double number) {
  unsigned char bytes[sizeof number];
  size_t i;
  memcpy(bytes, &number, sizeof number);
  printf(" number 0x");
  /* Goes from the last byte to the first, which puts the sign and exponent first on a
     little-endian machine: -1.0 prints as BFF0000000000000. The decrement inside the condition
     gives the body 7 down to 0, although i is unsigned. */
  for (i = sizeof number; i-- > 0;) printf("%02X", bytes[i]);
}

static void Register(const char *product) {
  /* NULL is replaced in the printed name because %s needs a real string; the library call gets the
     null itself. */
  printf("register %s -> %d\n", product ? product : "(null)", (int)UP_RegisterProduct(product));
}

static void Withdraw(const char *product) {
  printf("withdraw %s -> %d\n", product ? product : "(null)", (int)UP_UnRegisterProduct(product));
}

static void SetString(const char *product, const char *key, const char *value) {
  printf("set string %s/%s -> %d\n", product, key, (int)UP_SetSpecificString(product, key, value));
}

static void SetDouble(const char *product, const char *key, double number) {
  printf("set double %s/%s -> %d\n", product, key, (int)UP_SetSpecificDouble(product, key, number));
}

/* Waits until the clock has passed the second `since`, so that what is
 * written next is strictly newer than what was written then: a newest
 * query must not depend on whether the two writes fell in one second. */
static void WaitForTheNextSecond(time_t since) {
  while (time(NULL) <= since) {
#ifdef _WIN32
    Sleep(20);
#else
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
#endif
  }
}

static void SetDate(const char *product, const char *key, uint32_t a, uint32_t b, uint32_t c) {
  printf("set date %s/%s -> %d\n", product, key, (int)UP_SetSpecificDate(product, key, a, b, c));
}

static void GetString(const char *product, const char *key, int32_t length) {
  char text[300];
  uint32_t timestamp = 12345;
  int32_t result;
  /* The fill shows how far the call wrote, and the zero at the end gives PrintText a stop when a
     refused call writes nothing. length may be at most 300, the size of text. */
  memset(text, '#', sizeof text);
  text[sizeof text - 1] = 0;
  result = UP_GetSpecificString(product, key, text, length, &timestamp);
  printf("get string %s/%s (%d) -> %d ", product, key, (int)length, (int)result);
  PrintText(text);
  PrintStamp(timestamp);
  printf("\n");
}

static void GetDouble(const char *product, const char *key) {
  double number = -1.0;
  uint32_t timestamp = 12345;
  const int32_t result = UP_GetSpecificDouble(product, key, &number, &timestamp);
  printf("get double %s/%s -> %d", product, key, (int)result);
  PrintNumber(number);
  PrintStamp(timestamp);
  printf("\n");
}

static void GetDate(const char *product, const char *key) {
  int32_t a = -7, b = -7, c = -7;
  uint32_t timestamp = 12345;
  const int32_t result = UP_GetSpecificDate(product, key, &a, &b, &c, &timestamp);
  printf("get date %s/%s -> %d %ld %ld %ld", product, key, (int)result, (long)a, (long)b, (long)c);
  PrintStamp(timestamp);
  printf("\n");
}

static void NewestString(const char *key, int32_t product_length) {
  char text[300] = "untouched";
  char product[300] = "untouched";
  const int32_t result = UP_GetNewestString(key, text, sizeof text, product, product_length);
  printf("newest string %s -> %d ", key, (int)result);
  PrintText(text);
  printf(" from ");
  PrintText(product);
  printf("\n");
}

static void NewestDouble(const char *key) {
  double number = -1.0;
  char product[64] = "untouched";
  const int32_t result = UP_GetNewestDouble(key, &number, product, sizeof product);
  printf("newest double %s -> %d", key, (int)result);
  PrintNumber(number);
  printf(" from ");
  PrintText(product);
  printf("\n");
}

static void NewestDate(const char *key) {
  int32_t a = -7, b = -7, c = -7;
  char product[64] = "untouched";
  const int32_t result = UP_GetNewestDate(key, &a, &b, &c, product, sizeof product);
  printf("newest date %s -> %d %ld %ld %ld from ", key, (int)result, (long)a, (long)b, (long)c);
  PrintText(product);
  printf("\n");
}

static void Enrolment(void) {
  Begin("enrolment", NULL, 0);
  /* Alpha is withdrawn before any profile exists. The later pairs of equal calls show that
     enrolling twice succeeds twice, while a second withdrawal answers 0. */
  Withdraw("Alpha");
  Register("Alpha");
  Register("Alpha");
  Register("Beta");
  Withdraw("Beta");
  Withdraw("Beta");
  Register("Beta");
  Register("");
  Register(NULL);
  Register("a=b");
  Register("[a");
  Register(" a");
  Register("Products");
  Withdraw("a]b");
  NewestString("Nothing", 64);
}

static void Values(void) {
  char longest[241];
  memset(longest, 'v', 240);
  longest[240] = 0;
  Begin("values", NULL, 0);
  SetString("Alpha", "City", "Jones");
  Register("Alpha");
  SetString("Alpha", "City", "Jones");
  GetString("Alpha", "City", 300);
  /* Four bytes hold three characters and the zero, so the text comes back as Jon; a length of 1
     leaves just an empty string. */
  GetString("alpha", "CITY", 4);
  GetString("Alpha", "City", 1);
  GetString("Alpha", "Missing", 300);
  SetString("Alpha", "Empty", "");
  GetString("Alpha", "Empty", 300);
  SetString("Alpha", "Bracket", "a[b]c");
  GetString("Alpha", "Bracket", 300);
  SetString("Alpha", "Latin1", "caf\xE9 \xFC\xFF {|}~");
  GetString("Alpha", "Latin1", 300);
  SetString("Alpha", "Longest", longest);
  GetString("Alpha", "Longest", 300);
  longest[239] = 0;
  SetString("Alpha", "Trailing#", longest);
  GetString("Alpha", "Trailing#", 300);
  SetString("Alpha", "Tab", "a\tb");
  SetString("Alpha", "a=b", "v");
  SetString("Alpha", " lead", "v");
  SetDouble("Alpha", "Income", 1234.5);
  /* Taken after the write, so it cannot lie before the second stamped on Alpha's Income. */
  const time_t alpha_income_written = time(NULL);
  GetString("Alpha", "Income", 300);
  GetDouble("Alpha", "Income");
  /* Numbers are stored with six decimals, so 0.333333 comes back, with other bits than the 1/3
     passed in. */
  SetDouble("Alpha", "Third", 1.0 / 3.0);
  GetString("Alpha", "Third", 300);
  GetDouble("Alpha", "Third");
  /* 1e56 needs 57 digits, the point and six decimals, 64 characters, one over the limit of 63;
     9.99999e55 has 56 digits and just fits. */
  SetDouble("Alpha", "Huge", 1e56);
  SetDouble("Alpha", "Big", 9.99999e55);
  GetString("Alpha", "Big", 300);
  GetDouble("Alpha", "Big");
  SetDate("Alpha", "Due", 4, 30, 96);
  GetString("Alpha", "Due", 300);
  GetDate("Alpha", "Due");
  /* The read goes through a signed 32-bit integer, so 4294967295 prints as -1. */
  SetDate("Alpha", "Far", 4294967295u, 0, 1);
  GetDate("Alpha", "Far");
  GetDate("Alpha", "City");
  GetDouble("Alpha", "City");
  Withdraw("Alpha");
  GetString("Alpha", "City", 300);
  SetString("Alpha", "City", "Smith");
  Register("Alpha");
  GetString("Alpha", "City", 300);
  Register("Beta");
  WaitForTheNextSecond(alpha_income_written);
  SetDouble("Beta", "Income", -2.25);
  NewestDouble("Income");
}

/* Hand-written entries with fixed times: plain ones ("Jones[700]") and
 * scrambled ones ("Smith" at 812 under "Income", 4/30/96 at 1000000000
 * under "Date"). */
static const char kCrlfProfile[] =
    "; the group's shared profile, edited by hand\r\n"
    "\r\n"
    "[ products ]\r\n"
    "  Alpha = 1   \r\n"
    "BETA=1\r\n"
    "gamma=0\r\n"
    "Delta = 2\r\n"
    "\r\n"
    "[ALPHA]\r\n"
    "Income=~~A8PLaV>\xFB\xF6\xFB" "B\r\n"
    "city = Jones[700]\r\n"
    "Date=~~ \xF8\xF3\xF8\xF4\xF3\xFE*O\xF6$\xF4\xF4\xF4\xF4\xF4\xF4\xF4\xF4" "A\r\n"
    "Rate = 2.5[700]\r\n"
    "\r\n"
    "[beta]\r\n"
    "INCOME = Brown[900]\r\n"
    "City=Smith[900]\r\n"
    "date = 1/2[950]\r\n"
    "rate=n/a[950]\r\n"
    "[Gamma]\r\n"
    "City=Gammatown[999]\r\n";

static void HandWrittenProfile(void) {
  Begin("hand-written profile", kCrlfProfile, sizeof kCrlfProfile - 1);
  GetString("Alpha", "Income", 300);
  GetString("alpha", "INCOME", 300);
  GetString("Beta", "income", 300);
  GetDate("Alpha", "Date");
  GetString("Delta", "City", 300);
  GetString("Gamma", "City", 300);
  NewestString("Income", 300);
  /* Asked before and after gamma is enrolled: its City is stamped 999, above Beta's 900 and
     Alpha's 700, but its entry in Products starts at 0. The length of 4 also tries a short product
     buffer. */
  NewestString("City", 4);
  NewestDate("Date");
  NewestDouble("Rate");
  Register("Delta");
  Register("gamma");
  NewestString("City", 300);
  Withdraw("gamma");
  SetString("Alpha", "City", "Newtown");
  NewestString("City", 300);
  GetString("Alpha", "Income", 300);
  GetString("Beta", "City", 300);
  GetString("Alpha", "Rate", 300);
  Withdraw("beta");
  NewestString("Income", 300);
  NewestDouble("Rate");
}

/* Bare line feeds, a key repeated in another case, a second [ALPHA] section and a last line
   without a line end. The order of the entries matters, as the reads below ask for the repeated
   ones. */
static const char kOddProfile[] =
    "[Products]\n"
    "Alpha=1\n"
    "\t; an indented comment\n"
    "Omega = \"1\"\n"
    "[Alpha]\n"
    "Quoted = \"Jones[5]\"\n"
    "Equals =  x=y[6] \n"
    "Spaced Key = Inner[7]\n"
    "quoted = Shadowed[8]\n"
    "a word without equals\n"
    "Single = 'Smith[4]'\n"
    "[ALPHA]\n"
    "Shadowed = Second[3]\n"
    "[Omega]\n"
    "last = NoLineEnd[9]";

static void OddSpacing(void) {
  Begin("comments, quotes and spacing", kOddProfile, sizeof kOddProfile - 1);
  GetString("Alpha", "Quoted", 300);
  GetString("Alpha", "Equals", 300);
  GetString("Alpha", "Spaced Key", 300);
  GetString("Alpha", "a word without equals", 300);
  GetString("Alpha", "Single", 300);
  GetString("Alpha", "Shadowed", 300);
  GetString("Omega", "last", 300);
  NewestString("last", 300);
  SetString("Alpha", "Added", "new");
  SetString("Omega", "After", "end");
  GetString("Alpha", "Added", 300);
  GetString("Alpha", "Quoted", 300);
  GetString("Alpha", "Equals", 300);
  GetString("Omega", "last", 300);
  GetString("Omega", "After", 300);
}

static void NamesWithInnerMarks(void) {
  Begin("names with inner marks", NULL, 0);
  Register("a[b");
  Register("x;y");
  Register("Word Pro");
  Register("caf\xE9");
  SetString("a[b", "k;1", "v1");
  SetString("x;y", "k]2", "v2");
  SetString("Word Pro", "Key With Spaces", "v3");
  SetString("caf\xE9", "CL\xC9", "v4");
  GetString("a[b", "K;1", 300);
  GetString("x;y", "k]2", 300);
  GetString("word pro", "key with spaces", 300);
  GetString("caf\xE9", "cl\xC9", 300);
  GetString("CAF\xE9", "CL\xC9", 300);
  /* Differs from the enrolled name in the case of the accented letter, byte C9 against E9; the
     reads above change the case of ASCII letters alone. */
  GetString("caf\xC9", "CL\xC9", 300);
}

/* The i-th of the long product names: 50 times the i-th letter. */
static void LongName(int i, char (*out_name)[51]) {
  memset(*out_name, 'a' + i, 50);
  (*out_name)[50] = 0;
}

/* Six enrolled products whose names need 306 bytes in the list: the walk
 * holds 256, so the sixth, newest of all, is never visited, and the fifth,
 * which fits exactly, is. */
static void ManyProducts(void) {
  /* Ample for what is built: 12 bytes of header, six lines of 54 and six sections of 65, 726 bytes
     in all. */
  char profile[2048];
  char name[51];
  size_t used = 0;
  int i;
  used += (size_t)sprintf(profile + used, "[Products]\r\n");
  for (i = 0; i < 6; ++i) {
    LongName(i, &name);
    used += (size_t)sprintf(profile + used, "%s=1\r\n", name);
  }
  for (i = 0; i < 6; ++i) {
    LongName(i, &name);
    /* The times run from 100 to 105, so the last product holds the newest value, v5. */
    used += (size_t)sprintf(profile + used, "[%s]\r\nK=v%d[%d]\r\n", name, i, 100 + i);
  }
  Begin("more products than the walk holds", profile, used);
  NewestString("K", 8);
  LongName(5, &name);
  GetString(name, "K", 300);
}

int main(void) {
  FindProfilePath();
  /* Must precede the first write, or that write's stamp could lie below g_started and print as
     digits. */
  g_started = (uint32_t)time(NULL);
  Enrolment();
  Values();
  HandWrittenProfile();
  OddSpacing();
  NamesWithInnerMarks();
  ManyProducts();
  remove(g_profile_path);
  return 0;
}
