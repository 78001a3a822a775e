/*
 * One of several programs that use one profile at the same time, built
 * natively and for Windows, so that Wine programs and native ones can be run
 * side by side on the profile of a Wine prefix:
 *
 *   concurrent_profile_user anchor             enrol "Anchor" and store Held=present
 *   concurrent_profile_user write NAME SECONDS  enrol NAME, store NAME/k0, k1, ... for
 *                                              SECONDS; print the writes acknowledged
 *   concurrent_profile_user read SECONDS       read Anchor/Held and the newest Held
 *                                              for SECONDS; print the reads that
 *                                              found nothing
 *   concurrent_profile_user verify NAME COUNT  every acknowledged write of NAME, and
 *                                              the anchor, must be in the profile
 *   concurrent_profile_user cost COUNT         alone on the profile: COUNT sets, gets
 *                                              and newest queries; microseconds a call
 *   concurrent_profile_user set NAME KEY VALUE  one set; prints its result and the
 *                                              milliseconds it took
 * and on Windows, to stand in for a stuck or killed program:
 *   concurrent_profile_user hold-lock SECONDS   hold the profile's lock file for SECONDS
 *   concurrent_profile_user abandon-mutex       take the profile's mutex and end
 *                                              without letting it go
 *
 * Each writer's keys are its own and fresh, so every acknowledged write must
 * be found in the end, whatever the others did; the anchor is never written
 * again once stored, so a read that misses it read a torn or wiped profile.
 * Output lines are "name value" pairs for the script that sums them up.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zdrel32.h"

#ifdef _WIN32
#include <windows.h>
static double SecondsNow(void) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}
#else
static double SecondsNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
#endif

static const char kAnchorProduct[] = "Anchor";
static const char kAnchorKey[] = "Held";
static const char kAnchorValue[] = "present";

static int StoreAnchor(void) {
  return UP_RegisterProduct(kAnchorProduct) == 1 &&
                 UP_SetSpecificString(kAnchorProduct, kAnchorKey, kAnchorValue) == 1
             ? 0
             : 1;
}

static int Write(const char *name, double seconds) {
  char key[32];
  char value[64];
  long acknowledged = 0;
  long refused = 0;
  if (UP_RegisterProduct(name) != 1) {
    printf("enrolment-refused 1\n");
    return 1;
  }
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end) {
    snprintf(key, sizeof key, "k%ld", acknowledged);
    snprintf(value, sizeof value, "%s-value-%ld", name, acknowledged);
    if (UP_SetSpecificString(name, key, value) == 1) {
      ++acknowledged;
    } else {
      ++refused;
    }
  }
  printf("acknowledged %ld\nrefused %ld\n", acknowledged, refused);
  return 0;
}

static int Read(double seconds) {
  char text[256];
  char product[256];
  unsigned int timestamp = 0;
  long reads = 0;
  long found_nothing = 0;
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end) {
    reads += 2;
    if (UP_GetSpecificString(kAnchorProduct, kAnchorKey, text, sizeof text, &timestamp) != 1 ||
        strcmp(text, kAnchorValue) != 0) {
      ++found_nothing;
    }
    if (UP_GetNewestString(kAnchorKey, text, sizeof text, product, sizeof product) != 1 ||
        strcmp(text, kAnchorValue) != 0 || strcmp(product, kAnchorProduct) != 0) {
      ++found_nothing;
    }
  }
  printf("reads %ld\nfound-nothing %ld\n", reads, found_nothing);
  return 0;
}

static int Verify(const char *name, long count) {
  char key[32];
  char expected[64];
  char text[256];
  unsigned int timestamp = 0;
  long lost = 0;
  for (long index = 0; index < count; ++index) {
    snprintf(key, sizeof key, "k%ld", index);
    snprintf(expected, sizeof expected, "%s-value-%ld", name, index);
    if (UP_GetSpecificString(name, key, text, sizeof text, &timestamp) != 1 || strcmp(text, expected) != 0) {
      ++lost;
    }
  }
  const int anchor_found = UP_GetSpecificString(kAnchorProduct, kAnchorKey, text, sizeof text, &timestamp) == 1;
  printf("lost %ld\nanchor-missing %d\n", lost, anchor_found ? 0 : 1);
  return 0;
}

/* What one call costs a program alone on the profile, for the record of
 * what the lock between programs adds to each call. */
static int Cost(long count) {
  char key[32];
  char text[256];
  unsigned int timestamp = 0;
  if (UP_RegisterProduct("Alone") != 1) return 1;
  double started = SecondsNow();
  for (long index = 0; index < count; ++index) {
    snprintf(key, sizeof key, "k%ld", index % 20);
    if (UP_SetSpecificString("Alone", key, "a value of some length") != 1) return 1;
  }
  const double set_seconds = SecondsNow() - started;
  started = SecondsNow();
  for (long index = 0; index < count; ++index) {
    if (UP_GetSpecificString("Alone", "k1", text, sizeof text, &timestamp) != 1) return 1;
  }
  const double get_seconds = SecondsNow() - started;
  started = SecondsNow();
  for (long index = 0; index < count; ++index) {
    if (UP_GetNewestString("k1", text, sizeof text, NULL, 0) != 1) return 1;
  }
  const double newest_seconds = SecondsNow() - started;
  printf("set-us %.1f\nget-us %.1f\nnewest-us %.1f\n", 1e6 * set_seconds / count, 1e6 * get_seconds / count,
         1e6 * newest_seconds / count);
  return 0;
}

static int SetOnce(const char *name, const char *key, const char *value) {
  const double started = SecondsNow();
  const int result = UP_SetSpecificString(name, key, value);
  printf("result %d\nmilliseconds %.0f\n", result, 1000.0 * (SecondsNow() - started));
  return 0;
}

#ifdef _WIN32
/* The names the module uses: the lock file beside the profile in the Windows
 * directory, and the mutex of the session. */
static int HoldLock(double seconds) {
  char path[MAX_PATH + 32];
  const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
  snprintf(path + length, sizeof path - length, "\\zandurel.ini.lock");
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  OVERLAPPED range = {0};
  if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return 1;
  printf("held\n");
  Sleep((DWORD)(seconds * 1000));
  return 0;
}

static int AbandonMutex(void) {
  HANDLE mutex = CreateMutexA(NULL, FALSE, "Local\\ZDREL32 zandurel.ini");
  if (mutex == NULL || WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) return 1;
  printf("abandoned\n");
  ExitProcess(0); /* ends holding it */
}
#endif

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 2 && strcmp(argv[1], "anchor") == 0) return StoreAnchor();
  if (argc == 4 && strcmp(argv[1], "write") == 0) return Write(argv[2], atof(argv[3]));
  if (argc == 3 && strcmp(argv[1], "read") == 0) return Read(atof(argv[2]));
  if (argc == 4 && strcmp(argv[1], "verify") == 0) return Verify(argv[2], atol(argv[3]));
  if (argc == 3 && strcmp(argv[1], "cost") == 0) return Cost(atol(argv[2]));
  if (argc == 5 && strcmp(argv[1], "set") == 0) return SetOnce(argv[2], argv[3], argv[4]);
#ifdef _WIN32
  if (argc == 3 && strcmp(argv[1], "hold-lock") == 0) return HoldLock(atof(argv[2]));
  if (argc == 2 && strcmp(argv[1], "abandon-mutex") == 0) return AbandonMutex();
#endif
  fprintf(stderr,
          "usage: concurrent_profile_user anchor | write NAME SECONDS | read SECONDS | "
          "verify NAME COUNT | cost COUNT | set NAME KEY VALUE | hold-lock SECONDS | abandon-mutex\n");
  return 2;
}
