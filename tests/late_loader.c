/* A program that opens the library only once it runs, as a Python or C#
   binding does (dlopen), and makes a get from two threads: the first
   call of each thread makes the state the thread keeps. Exit status 0
   when the library loaded and both gets answered as the profile says. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t (*GetSpecificString)(const char*, const char*, char*, int32_t, uint32_t*);
static GetSpecificString g_get;

static void* GetCity(void* out_text) {
  g_get("Alpha", "City", out_text, 64, NULL);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  g_get = (GetSpecificString)dlsym(library, "UP_GetSpecificString");
  if (g_get == NULL) return 3;
  char first[64] = "";
  char second[64] = "";
  pthread_t thread;
  GetCity(first);
  if (pthread_create(&thread, NULL, GetCity, second) != 0 || pthread_join(thread, NULL) != 0) return 4;
  printf("%s %s\n", first, second);
  return strcmp(first, "Paris") == 0 && strcmp(second, "Paris") == 0 ? 0 : 5;
}
