// Run set-user-ID root or set-group-ID by the tests, as another user: enrols
// one product and says through its exit status where that got it.
//   1  the write was refused (no profile this program may write)
//   2  the write was made
//   5  not set-ID after all (a nosuid file system): nothing shown
#include <unistd.h>

#include "zdrel32.h"

int main() {
  if (geteuid() == getuid() && getegid() == getgid()) return 5;
  return UP_RegisterProduct("Probe") == 1 ? 2 : 1;
}
