/*
 * One of several programs that use one profile at the same time, built
 * natively and for Windows, so that Wine programs and native ones can be run
 * side by side on the profile of a Wine prefix:
 *
 *   concurrent_profile_user anchor             enrol "Anchor" and store Held=present
 *   concurrent_profile_user write NAME SECONDS  enrol NAME, store NAME/k0, k1, ... for
 *                                              SECONDS; print the writes acknowledged
 *   concurrent_profile_user read SECONDS [STOP] read Anchor/Held and the newest Held
 *                                              for SECONDS or until the file STOP
 *                                              exists; print the reads that
 *                                              found nothing
 *   concurrent_profile_user verify NAME COUNT  every acknowledged write of NAME, and
 *                                              the anchor, must be in the profile
 *   concurrent_profile_user cost COUNT [ROUNDS] alone on the profile: ROUNDS rounds (7)
 *                                              of COUNT sets, gets and newest queries,
 *                                              and on Windows of the service's bare
 *                                              write and read; median microseconds a
 *                                              call
 *   concurrent_profile_user set NAME KEY VALUE  one set; prints its result and the
 *                                              milliseconds it took
 *   concurrent_profile_user get NAME KEY COUNT  COUNT gets of NAME/KEY; prints the
 *                                              gets that found it
 *   concurrent_profile_user fill NAME COUNT    enrol NAME and store k0 ... k(COUNT-1)
 *   concurrent_profile_user write-until-killed NAME FIRST [PAUSE_MS]
 *                                              print "started", enrol NAME, store
 *                                              NAME/kFIRST, ... until killed (a
 *                                              pause of PAUSE_MS after each),
 *                                              printing "acknowledged-key N" as each
 *                                              write is acknowledged
 *   concurrent_profile_user verify-keys NAME FILE  as verify, for the keys whose
 *                                              numbers FILE lists, one a line
 * and natively:
 *   concurrent_profile_user raw-read SECONDS PATH STOP  read the file at PATH
 *                                              as a program that takes no lock does,
 *                                              for SECONDS or until the file STOP
 *                                              exists, while writers only add
 *                                              keys; print the reads that found it
 *                                              cut
 *   concurrent_profile_user publish SECONDS PAUSE_MS BOARD  set Beacon/Seq to 1, 2, ...
 *                                              for SECONDS, posting each acknowledged
 *                                              number on BOARD (a file on local disk)
 *   concurrent_profile_user watch SECONDS BOARD [own-clock]  read Beacon/Seq for SECONDS;
 *                                              print the reads that found nothing, and those
 *                                              that found a number older than BOARD's
 *                                              (own-clock: lateness from when this program
 *                                              first saw the post, for a board between guests)
 * and on Windows, to stand in for a stuck or killed program:
 *   concurrent_profile_user hold-lock SECONDS   hold the profile's lock file for SECONDS
 *   concurrent_profile_user abandon-mutex       take the profile's mutex and end
 *                                              without letting it go
 *   concurrent_profile_user hold-open SECONDS   keep the profile open for SECONDS as
 *                                              fopen does, without delete sharing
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
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

static int GetMany(const char *name, const char *key, long count) {
  char text[256];
  unsigned int timestamp = 0;
  long found = 0;
  for (long index = 0; index < count; ++index) found += UP_GetSpecificString(name, key, text, sizeof text, &timestamp);
  printf("found %ld\n", found);
  return 0;
}

static int Fill(const char *name, long count) {
  char key[32];
  char value[64];
  if (UP_RegisterProduct(name) != 1) return 1;
  for (long index = 0; index < count; ++index) {
    snprintf(key, sizeof key, "k%ld", index);
    snprintf(value, sizeof value, "%s-value-%ld", name, index);
    if (UP_SetSpecificString(name, key, value) != 1) return 1;
  }
  return 0;
}

/* Every line it prints is a promise: the write it names was acknowledged. */
static void PauseMilliseconds(long milliseconds) {
#ifdef _WIN32
  Sleep((DWORD)milliseconds);
#else
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
#endif
}

static int WriteUntilKilled(const char *name, long first, long pause_milliseconds) {
  char key[32];
  char value[64];
  printf("started\n");
  if (UP_RegisterProduct(name) != 1) {
    printf("enrolment-refused 1\n");
    return 1;
  }
  for (long index = first;; ++index) {
    snprintf(key, sizeof key, "k%ld", index);
    snprintf(value, sizeof value, "%s-value-%ld", name, index);
    if (UP_SetSpecificString(name, key, value) == 1) printf("acknowledged-key %ld\n", index);
    if (pause_milliseconds > 0) PauseMilliseconds(pause_milliseconds);
  }
}

static int VerifyKeys(const char *name, const char *list) {
  char key[32];
  char expected[64];
  char text[256];
  unsigned int timestamp = 0;
  long lost = 0;
  long checked = 0;
  long index = 0;
  FILE *numbers = fopen(list, "r");
  if (numbers == NULL) return 1;
  while (fscanf(numbers, "%ld", &index) == 1) {
    snprintf(key, sizeof key, "k%ld", index);
    snprintf(expected, sizeof expected, "%s-value-%ld", name, index);
    ++checked;
    if (UP_GetSpecificString(name, key, text, sizeof text, &timestamp) != 1 || strcmp(text, expected) != 0) {
      ++lost;
    }
  }
  fclose(numbers);
  const int anchor_found = UP_GetSpecificString(kAnchorProduct, kAnchorKey, text, sizeof text, &timestamp) == 1;
  printf("checked %ld\nlost %ld\nanchor-missing %d\n", checked, lost, anchor_found ? 0 : 1);
  return 0;
}

/* The first few misses are told on stderr: what the call returned, and how
 * long it took (a refusal after the lock's wait is not a torn profile). */
static void ReportMiss(long count, const char *call, int result, const char *text, const char *product,
                       double seconds) {
  if (count > 3) return;
  fprintf(stderr, "miss %ld: %s returned %d, \"%s\" by \"%s\", after %.0f ms\n", count, call, result, text,
          product, seconds * 1e3);
}

static int Read(double seconds, const char *stop_file) {
  char text[256];
  char product[256];
  unsigned int timestamp = 0;
  long reads = 0;
  long found_nothing = 0;
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end && (stop_file == NULL || access(stop_file, 0) != 0)) {
    reads += 2;
    text[0] = product[0] = '\0';
    double started = SecondsNow();
    int result = UP_GetSpecificString(kAnchorProduct, kAnchorKey, text, sizeof text, &timestamp);
    if (result != 1 || strcmp(text, kAnchorValue) != 0) {
      ReportMiss(++found_nothing, "get", result, text, "", SecondsNow() - started);
    }
    text[0] = product[0] = '\0';
    started = SecondsNow();
    result = UP_GetNewestString(kAnchorKey, text, sizeof text, product, sizeof product);
    if (result != 1 || strcmp(text, kAnchorValue) != 0 || strcmp(product, kAnchorProduct) != 0) {
      ReportMiss(++found_nothing, "newest", result, text, product, SecondsNow() - started);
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

/* What one call costs a program alone on the profile, beside what the same
 * step costs without the library: on Windows the service's own read of an
 * entry, and the bare atomic write through the service (a copy of the
 * profile, the service's edit of the copy, its flush and its rename over
 * the profile: what a write must do at least to be atomic; with the
 * directory flushed after the rename as well, to be durable too).
 * The rows are timed in ROUNDS rounds of COUNT calls each, taken in turn
 * (the order reversed every other round, so that no row always follows
 * another), and each row's median round is printed: on a machine that other
 * work shares, a row and the one it is held against are timed across the
 * same stretch. Gets ask for two keys by turns. */
enum { kCostRows = 6, kMaxCostRounds = 99 };
static const char *const kCostRowNames[kCostRows] = {"set",          "bare-write", "get",
                                                     "service-read", "newest",     "bare-write-flushed"};

#ifdef _WIN32
static char g_profile_path[MAX_PATH + 32];
static char g_copy_path[MAX_PATH + 32];
static int BareWrite(const char *key);

static void FindCostPaths(void) {
  const UINT length = GetWindowsDirectoryA(g_profile_path, MAX_PATH);
  memcpy(g_copy_path, g_profile_path, length);
  snprintf(g_profile_path + length, sizeof g_profile_path - length, "\\zandurel.ini");
  snprintf(g_copy_path + length, sizeof g_copy_path - length, "\\zandurel.ini.cost-copy");
}

/* The same, and the directory flushed after the rename, as a write that
 * must find its new name on disk after a power cut does (ours does). */
static int BareWriteFlushed(const char *key) {
  if (!BareWrite(key)) return 0;
  char directory[MAX_PATH + 32];
  const UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
  directory[length] = '\0';
  HANDLE handle = CreateFileA(directory, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  const BOOL flushed = FlushFileBuffers(handle);
  CloseHandle(handle);
  return flushed;
}

static int BareWrite(const char *key) {
  if (!CopyFileA(g_profile_path, g_copy_path, FALSE)) return 0;
  if (!WritePrivateProfileStringA("Bare", key, "a value of some length", g_copy_path)) return 0;
  HANDLE copy = CreateFileA(g_copy_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (copy == INVALID_HANDLE_VALUE) return 0;
  const BOOL flushed = FlushFileBuffers(copy);
  CloseHandle(copy);
  return flushed && MoveFileExA(g_copy_path, g_profile_path, MOVEFILE_REPLACE_EXISTING);
}

static int ServiceRead(const char *key, char *text, DWORD size) {
  return GetPrivateProfileStringA("Alone", key, "", text, size, "zandurel.ini") > 0;
}
#endif

static int CostCall(int row, long index) {
  char key[32];
  char text[256];
  unsigned int timestamp = 0;
  switch (row) {
    case 0:
      snprintf(key, sizeof key, "k%ld", index % 20);
      return UP_SetSpecificString("Alone", key, "a value of some length") == 1;
    case 2:
      return UP_GetSpecificString("Alone", index % 2 ? "k1" : "k2", text, sizeof text, &timestamp) == 1;
    case 4:
      return UP_GetNewestString(index % 2 ? "k1" : "k2", text, sizeof text, NULL, 0) == 1;
#ifdef _WIN32
    case 1:
      snprintf(key, sizeof key, "b%ld", index % 20);
      return BareWrite(key);
    case 3:
      return ServiceRead(index % 2 ? "k1" : "k2", text, sizeof text);
    case 5:
      snprintf(key, sizeof key, "b%ld", index % 20);
      return BareWriteFlushed(key);
#endif
    default:
      return 1;
  }
}

static int CompareDoubles(const void *left, const void *right) {
  const double a = *(const double *)left;
  const double b = *(const double *)right;
  return (a > b) - (a < b);
}

static int Cost(long count, int rounds) {
  static double microseconds[kCostRows][kMaxCostRounds];
  if (count <= 0 || rounds <= 0 || rounds > kMaxCostRounds) return 2;
#ifdef _WIN32
  FindCostPaths();
#endif
  /* Natively the service's rows are empty and print nothing. */
  const int rows = kCostRows;
  if (UP_RegisterProduct("Alone") != 1) return 1;
  for (long index = 0; index < 20; ++index) {
    if (!CostCall(0, index)) return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < rows; ++turn) {
      const int row = round % 2 ? rows - 1 - turn : turn;
      const double started = SecondsNow();
      for (long index = 0; index < count; ++index) {
        if (!CostCall(row, index)) {
          fprintf(stderr, "%s failed\n", kCostRowNames[row]);
          return 1;
        }
      }
      microseconds[row][round] = 1e6 * (SecondsNow() - started) / count;
    }
  }
  double median[kCostRows];
  for (int row = 0; row < rows; ++row) {
    qsort(microseconds[row], (size_t)rounds, sizeof(double), CompareDoubles);
    median[row] = microseconds[row][rounds / 2];
  }
  printf("set-us %.1f\nget-us %.1f\nnewest-us %.1f\n", median[0], median[2], median[4]);
#ifdef _WIN32
  printf("bare-write-us %.1f\nbare-write-flushed-us %.1f\nservice-read-us %.1f\n", median[1], median[5], median[3]);
  printf("set-per-bare-write %.2f\nset-per-bare-write-flushed %.2f\nget-per-service-read %.2f\n", median[0] / median[1],
         median[0] / median[5], median[2] / median[3]);
#endif
  return 0;
}

static int SetOnce(const char *name, const char *key, const char *value) {
  const double started = SecondsNow();
  const int result = UP_SetSpecificString(name, key, value);
  printf("result %d\nmilliseconds %.0f\n", result, 1000.0 * (SecondsNow() - started));
  return 0;
}

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

/* A whole profile holds the anchor's section and ends with a line end, and
 * while the writers only add keys it never shrinks; a cut one (emptied, or
 * caught in the middle of being rewritten) fails one of the three. */
static int RawRead(double seconds, const char *path, const char *stop_file) {
  static char bytes[1 << 20];
  long reads = 0;
  long cut = 0;
  size_t longest = 0;
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end && access(stop_file, F_OK) != 0) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    size_t length = 0;
    for (ssize_t got; length < sizeof bytes - 1 && (got = read(fd, bytes + length, sizeof bytes - 1 - length)) > 0;) {
      length += (size_t)got;
    }
    close(fd);
    bytes[length] = '\0';
    ++reads;
    if (length == 0 || bytes[length - 1] != '\n' || strstr(bytes, "[Anchor]") == NULL || length < longest) ++cut;
    if (length > longest) longest = length;
  }
  printf("raw-reads %ld\ncut %ld\n", reads, cut);
  return 0;
}
#endif

#ifndef _WIN32
/* Two machines on one network home: a publisher on one sets Beacon/Seq to
 * 1, 2, 3, ... and, as each set returns, posts its number and the time on a
 * board (one word of a file on this host's own disk, which both machines'
 * programs map: they share the host's monotonic clock). A watcher on the
 * other reads Beacon/Seq on and on, and holds each value against the number
 * the board showed before the read began: an older value is stale, and how
 * long after the set's return it still came says how late the new one is
 * seen. Machines that are guests of their own, with clocks of their own,
 * share the board as a device's memory instead (a PCI BAR, which cannot be
 * resized): there the watcher reckons from the moment it first saw each post
 * on its own clock, which is later than the set's return by at most one of
 * its reads, so that the figure errs towards too small by that much. */
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>

static const int kBoardSequenceShift = 40;  /* the low 40 bits: microseconds, 12 days */

static volatile uint64_t *MapBoard(const char *path) {
  const int fd = open(path, O_RDWR | O_CREAT, 0644);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return NULL;
  if (status.st_size < (off_t)sizeof(uint64_t) && ftruncate(fd, sizeof(uint64_t)) != 0) return NULL;
  void *board = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return board == MAP_FAILED ? NULL : (volatile uint64_t *)board;
}

static uint64_t Microseconds(void) { return (uint64_t)(SecondsNow() * 1e6) & ((UINT64_C(1) << 40) - 1); }

/* The first misses of a watcher are told on stderr: what the get returned,
 * the number A had posted, how long after the post was first seen, and the
 * wall-clock time, by which a trace of the watcher (strace -tt) finds the
 * get's system calls. */
static void ReportWatchMiss(long count, const char *kind, long sequence, const char *text, double since_ms) {
  if (count > 20) return;
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  struct tm parts;
  localtime_r(&wall.tv_sec, &parts);
  fprintf(stderr, "miss %ld: %s, read \"%s\" with %ld posted, %.1f ms after it was seen, at %02d:%02d:%02d.%06ld\n",
          count, kind, text, sequence, since_ms, parts.tm_hour, parts.tm_min, parts.tm_sec, wall.tv_nsec / 1000);
}

static int Publish(double seconds, long pause_milliseconds, const char *board_path) {
  volatile uint64_t *board = MapBoard(board_path);
  char value[32];
  long published = 0;
  long refused = 0;
  if (board == NULL || UP_RegisterProduct("Beacon") != 1) return 1;
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end) {
    snprintf(value, sizeof value, "%ld", published + 1);
    if (UP_SetSpecificString("Beacon", "Seq", value) == 1) {
      ++published;
      __atomic_store_n(board, ((uint64_t)published << kBoardSequenceShift) | Microseconds(), __ATOMIC_SEQ_CST);
    } else {
      ++refused;
    }
    PauseMilliseconds(pause_milliseconds);
  }
  printf("published %ld\nrefused %ld\n", published, refused);
  return 0;
}

static int Watch(double seconds, const char *board_path, int own_clock) {
  volatile uint64_t *board = MapBoard(board_path);
  long seen_sequence = 0;
  uint64_t seen_at = 0;
  char text[256];
  unsigned int timestamp = 0;
  long reads = 0, found_nothing = 0, stale = 0, stale_after_50ms = 0;
  double latest_ms = 0;
  if (board == NULL) return 1;
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end) {
    const uint64_t posted = __atomic_load_n(board, __ATOMIC_SEQ_CST);
    const uint64_t started = Microseconds();
    const long sequence = (long)(posted >> kBoardSequenceShift);
    if (sequence == 0) continue;
    if (sequence != seen_sequence) {
      seen_sequence = sequence;
      seen_at = started;
    }
    ++reads;
    const uint64_t since = own_clock ? seen_at : (posted & ((UINT64_C(1) << 40) - 1));
    const double late_ms = (double)((started - since) & ((UINT64_C(1) << 40) - 1)) / 1e3;
    text[0] = '\0';
    if (UP_GetSpecificString("Beacon", "Seq", text, sizeof text, &timestamp) != 1) {
      ++found_nothing;
      ReportWatchMiss(found_nothing + stale, "found nothing", sequence, text, late_ms);
      continue;
    }
    if (atol(text) >= sequence) continue;
    ++stale;
    ReportWatchMiss(found_nothing + stale, "older", sequence, text, late_ms);
    if (late_ms > 50) ++stale_after_50ms;
    if (late_ms > latest_ms) latest_ms = late_ms;
  }
  printf("reads %ld\nfound-nothing %ld\nstale %ld\nstale-after-50ms %ld\nlatest-stale-ms %.1f\n", reads,
         found_nothing, stale, stale_after_50ms, latest_ms);
  return 0;
}
#endif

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

/* Another program that keeps the profile open for reading, as msvcrt's fopen
 * opens it: others may read and write it, but not delete or replace it. It
 * opens the file at the name again every millisecond, so that a profile a
 * native writer replaced is held again at once. */
static int HoldOpen(double seconds) {
  char path[MAX_PATH + 32];
  const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
  snprintf(path + length, sizeof path - length, "\\zandurel.ini");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE held = CreateFileA(path, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  printf("held-open\n");
  const double end = SecondsNow() + seconds;
  while (SecondsNow() < end) {
    Sleep(1);
    HANDLE again = CreateFileA(path, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (again == INVALID_HANDLE_VALUE) continue;
    CloseHandle(held);
    held = again;
  }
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
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "read") == 0) return Read(atof(argv[2]), argc == 4 ? argv[3] : NULL);
  if (argc == 4 && strcmp(argv[1], "verify") == 0) return Verify(argv[2], atol(argv[3]));
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "cost") == 0) return Cost(atol(argv[2]), argc == 4 ? atoi(argv[3]) : 7);
  if (argc == 5 && strcmp(argv[1], "set") == 0) return SetOnce(argv[2], argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "get") == 0) return GetMany(argv[2], argv[3], atol(argv[4]));
  if (argc == 4 && strcmp(argv[1], "fill") == 0) return Fill(argv[2], atol(argv[3]));
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "write-until-killed") == 0) {
    return WriteUntilKilled(argv[2], atol(argv[3]), argc == 5 ? atol(argv[4]) : 0);
  }
  if (argc == 4 && strcmp(argv[1], "verify-keys") == 0) return VerifyKeys(argv[2], argv[3]);
#ifndef _WIN32
  if (argc == 5 && strcmp(argv[1], "raw-read") == 0) return RawRead(atof(argv[2]), argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "publish") == 0) return Publish(atof(argv[2]), atol(argv[3]), argv[4]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "watch") == 0) {
    return Watch(atof(argv[2]), argv[3], argc == 5 && strcmp(argv[4], "own-clock") == 0);
  }
#endif
#ifdef _WIN32
  if (argc == 3 && strcmp(argv[1], "hold-lock") == 0) return HoldLock(atof(argv[2]));
  if (argc == 2 && strcmp(argv[1], "abandon-mutex") == 0) return AbandonMutex();
  if (argc == 3 && strcmp(argv[1], "hold-open") == 0) return HoldOpen(atof(argv[2]));
#endif
  fprintf(stderr,
          "usage: concurrent_profile_user anchor | write NAME SECONDS | read SECONDS [STOP] | "
          "verify NAME COUNT | cost COUNT [ROUNDS] | set NAME KEY VALUE | get NAME KEY COUNT | fill NAME COUNT | "
          "write-until-killed NAME FIRST [PAUSE_MS] | verify-keys NAME FILE | raw-read SECONDS PATH STOP | "
          "publish SECONDS PAUSE_MS BOARD | watch SECONDS BOARD | "
          "hold-lock SECONDS | abandon-mutex | hold-open SECONDS\n");
  return 2;
}
