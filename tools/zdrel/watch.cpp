#include "watch.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "arguments.h"
#include "failures.h"
#include "platform.h"
#include "printer.h"
#include "reads.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// How often a watch that is not armed (its directory gone) or a read that
// failed is tried again.
constexpr int kRearmIntervalMs = 250;

// What watch showed last, and whether its last read failed.
struct Watched {
  std::optional<json> last;
  bool first = true;
  bool failed = false;
};

// One look at the newest value: printed when it changed. A read that
// failed (a writer stuck with the lock, say) is said once, and tells
// nothing of the value: what was shown last stands.
void LookAgain(const Request& request, const std::string& key, Watched* watched) {
  ForgetLibraryFailure();
  const std::optional<json> now = NewestNow(request, key);
  const std::optional<Error> failure = LibraryFailure(request);
  if (failure && !watched->failed) PrintWatchError(request, *failure);
  watched->failed = failure.has_value();
  if (!watched->failed && (watched->first || now != watched->last)) {
    PrintWatchEvent(request, now ? *now : json(nullptr));
    watched->last = now;
    watched->first = false;
  }
}

}  // namespace

Result Watch(const Request& request) {
  Result failure;
  std::string key;
  if (!ReadKey(request, &key, &failure)) return failure;
  const std::string directory = std::filesystem::path(request.profile).parent_path().string();
  platform::DirectoryWatch watch(directory);
  if (!watch.Start()) {
    return Failed(kNotFoundOrRefused, "system", "cannot watch " + directory + ": " + std::strerror(errno), directory,
                  std::strerror(errno));
  }
  Watched watched;
  for (;;) {
    const bool armed = watch.Arm();
    LookAgain(request, key, &watched);
    // After a failed read nothing may change on disk when the reason goes
    // (a stuck writer let go), so the read is tried again unasked.
    if (!watch.Wait(armed && !watched.failed ? -1 : kRearmIntervalMs)) break;
  }
  ForgetLibraryFailure();
  return Found(nullptr);
}

}  // namespace zdrel::tool
