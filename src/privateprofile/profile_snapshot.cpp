#include "privateprofile/profile_snapshot.h"

#include <pthread.h>

#include <mutex>

#include "profile/private_profile.h"

namespace zdrel::profile_snapshot {
namespace {

// The one kept snapshot. The mutex guards only the pointer's exchange; a
// fork while another thread holds it must not leave it locked in the child,
// which the fork handlers see to.
std::shared_ptr<const Snapshot> g_kept;
std::mutex g_kept_mutex;

// Installed on first use by a function-local static rather than call_once,
// whose thread-local bookkeeping would cost every call a TLS lookup.
void InstallForkHandlers() {
  static const bool installed = ::pthread_atfork([] { g_kept_mutex.lock(); }, [] { g_kept_mutex.unlock(); },
                                                 [] { g_kept_mutex.unlock(); }) == 0;
  (void)installed;
}

std::shared_ptr<const Snapshot> Kept() {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  return g_kept;
}

void Keep(std::shared_ptr<const Snapshot> snapshot) {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  g_kept = std::move(snapshot);
}

struct View {
  int depth = 0;
  std::string file_name;
  std::shared_ptr<const Snapshot> pinned;
};
// Initial-exec: the view is touched by every call, and the general TLS
// model would look it up through __tls_get_addr each time.
thread_local View t_view __attribute__((tls_model("initial-exec")));

std::shared_ptr<const Snapshot> Made(std::string path, const profile_file::ReadFacts& facts,
                                     std::string content) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->path = std::move(path);
  snapshot->facts = facts;
  snapshot->profile = encoding::Decode(std::move(content));
  snapshot->index.emplace(snapshot->profile.text);
  return snapshot;
}

std::shared_ptr<const Snapshot> Empty() {
  static const std::shared_ptr<const Snapshot> empty = Made("", {}, "");
  return empty;
}

std::shared_ptr<const Snapshot> Validated(const char* file_name) {
  std::string path;
  if (!profile_file::ProfilePath(file_name, &path)) return Empty();
  const std::shared_ptr<const Snapshot> kept = Kept();
  if (kept && kept->facts.reusable && kept->path == path) {
    profile_file::FileStamp stamp;
    if (profile_file::StampProfile(path, &stamp) && stamp == kept->facts.stamp) return kept;
  }
  std::string content;
  profile_file::ReadFacts facts;
  if (!profile_file::ReadProfile(path, &content, &facts)) return Empty();
  std::shared_ptr<const Snapshot> snapshot = Made(std::move(path), facts, std::move(content));
  Keep(snapshot);
  return snapshot;
}

}  // namespace

std::shared_ptr<const Snapshot> Current(const char* file_name) {
  InstallForkHandlers();
  View& view = t_view;
  if (view.depth > 0 && view.pinned && view.file_name == file_name) return view.pinned;
  std::shared_ptr<const Snapshot> snapshot = Validated(file_name);
  if (view.depth > 0) {
    view.file_name = file_name;
    view.pinned = snapshot;
  }
  return snapshot;
}

void AfterWrite() { t_view.pinned.reset(); }

void KeepSaved(std::string path, const profile_file::ReadFacts& facts, std::string content) {
  Keep(Made(std::move(path), facts, std::move(content)));
}

}  // namespace zdrel::profile_snapshot

namespace zdrel {

ProfileViewScope::ProfileViewScope() noexcept { ++profile_snapshot::t_view.depth; }

ProfileViewScope::~ProfileViewScope() {
  if (--profile_snapshot::t_view.depth == 0) profile_snapshot::t_view.pinned.reset();
}

}  // namespace zdrel
