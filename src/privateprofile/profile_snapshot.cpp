#include "privateprofile/profile_snapshot.h"

#include <cstring>
#include <mutex>
#include <new>

#include "common/per_thread.h"
#include "privateprofile/file_stamp.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/fork_guard.h"
#include "profile/private_profile.h"

namespace zdrel::profile_snapshot {
namespace {

// The one kept snapshot. The mutex guards only the pointer's exchange; a
// fork while another thread holds it must not leave it locked in the child,
// so it is held across forks.
std::shared_ptr<const Snapshot> g_kept;
std::mutex g_kept_mutex;

// A function-local static rather than call_once, whose thread-local
// bookkeeping would cost every call a TLS lookup.
void HoldKeptMutexAcrossFork() {
  static const bool held = (fork_guard::HoldAcrossFork(&g_kept_mutex), true);
  (void)held;
}

std::shared_ptr<const Snapshot> Kept() {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  return g_kept;
}

void Keep(std::shared_ptr<const Snapshot> snapshot) {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  g_kept = std::move(snapshot);
}

// The view of one thread: the snapshot it pinned and the name it was
// pinned for, and the version it last proved current. It lives in the
// thread's block (common/per_thread.h), never in a thread_local of its own:
// the C++ runtime destroys a thread's thread_locals, the host's with ours,
// in the reverse order of their making, and a host's destructor may call us
// after ours have run. It holds a snapshot only while a scope is open, and
// every scope closes before its thread ends.
constexpr size_t kPinnedNameArea = 64;  // a longer name is validated at every read
// A longer path is proved through the kept snapshot at every call.
constexpr size_t kProvedPathArea = 128;
using Pin = std::shared_ptr<const Snapshot>;

// The last version this thread took, by its number, the path it was read
// at and the stamp that proves it: what a call that needs no more than the
// number checks with one lstat, touching neither the kept snapshot nor its
// count. The same rule as the kept parse's: it is noted only when the
// snapshot's read may be taken again, and a stamp that differs in any part
// sends the call the whole way.
struct Proved {
  uint64_t version = 0;  // 0: nothing proved
  size_t path_length = 0;
  file_stamp::FileStamp stamp;
  char path[kProvedPathArea] = {};

  void Note(const Snapshot& snapshot) {
    version = 0;
    if (!snapshot.facts.reusable || snapshot.path.empty() || snapshot.path.size() >= kProvedPathArea) return;
    std::memcpy(path, snapshot.path.c_str(), snapshot.path.size() + 1);
    path_length = snapshot.path.size();
    stamp = snapshot.facts.stamp;
    version = snapshot.version;
  }
  // The number, when file_name leads to the path noted and the file's
  // stamp is the one noted; else 0.
  uint64_t StillCurrent(const char* file_name) const {
    if (version == 0 || !profile_location::LeadsTo(file_name, path, path_length)) return 0;
    file_stamp::FileStamp current_stamp;
    if (!file_stamp::StampProfile(path, &current_stamp) || !(current_stamp == stamp)) return 0;
    return version;
  }
};

// What a steady read touches comes first (the depth, the seen version, the
// name noted with it, the proof), so that it needs few cache lines: it runs
// just after a system call, which leaves little of the caches as it found
// them.
struct View {
  ~View() { Unpin(); }
  int depth = 0;
  bool pinned = false;
  bool name_noted = false;  // file_name holds the name the pin (or the seen version) was taken for
  // A version the open view told from `proved` without pinning it: what it
  // reads after that must be that version too, so it is pinned from the
  // kept snapshot while that is still the one (0: none told).
  uint64_t seen_version = 0;
  char file_name[kPinnedNameArea] = {};
  Proved proved;
  alignas(Pin) unsigned char pin_storage[sizeof(Pin)] = {};
  // Where the name leads, built here for the string's memory: a read that
  // is not proved current validates the name once, and the path is longer
  // than a string holds without the heap. Last, off the steady read's lines.
  std::string validated_path;

  bool SawFor(const char* name) const {
    return seen_version != 0 && !pinned && name_noted && std::strcmp(file_name, name) == 0;
  }
  // False when the name is too long to note: the version is then not told
  // from `proved`.
  bool NoteSeen(const char* name, uint64_t version) {
    if (pinned) return false;
    const size_t length = std::strlen(name);
    name_noted = length < kPinnedNameArea;
    if (!name_noted) return false;
    std::memcpy(file_name, name, length + 1);
    seen_version = version;
    return true;
  }

  Pin& pin() { return *std::launder(reinterpret_cast<Pin*>(pin_storage)); }
  bool PinnedFor(const char* name) const {
    return pinned && name_noted && std::strcmp(file_name, name) == 0;
  }
  void Unpin() {
    if (pinned) pin().~Pin();
    pinned = false;
    seen_version = 0;
  }
  // The snapshot is held whatever the name's length, so that the reference
  // Current hands out stays valid until the thread's next read.
  void PinFor(const char* name, Pin snapshot) {
    if (pinned) {
      pin() = std::move(snapshot);
    } else {
      new (pin_storage) Pin(std::move(snapshot));
      pinned = true;
    }
    seen_version = 0;
    const size_t length = std::strlen(name);
    name_noted = length < kPinnedNameArea;
    if (name_noted) std::memcpy(file_name, name, length + 1);
    proved.Note(*pin());
  }
};
// Each thread's view is its own block (common/per_thread.h): made as the
// thread opens its first view, and reached without making one afterwards,
// so that a view whose block could not be made reads as an empty profile.
using ThreadsView = PerThread<View>;

std::shared_ptr<const Snapshot> Made(std::string path, const file_stamp::ReadFacts& facts,
                                     std::string content) {
  // 64 bits: a process reading a million versions a second wraps it after
  // half a million years.
  static std::atomic<uint64_t> last_version{0};
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->version = last_version.fetch_add(1, std::memory_order_relaxed) + 1;
  snapshot->path = std::move(path);
  snapshot->facts = facts;
  snapshot->profile = text_encoding::Decode(std::move(content));
  return snapshot;
}

std::shared_ptr<const Snapshot> Empty() {
  static const std::shared_ptr<const Snapshot> empty = Made("", {}, "");
  return empty;
}

// Done as the library is loaded, before any thread of the host is in one of
// our calls: a one-time initialisation that another thread's fork cut short
// would leave the child waiting for it at its first read, for good.
[[maybe_unused]] const bool g_made_at_load = (HoldKeptMutexAcrossFork(), Empty(), true);

// The snapshot of the file the name leads to; the path it leads to is
// built in scratch_path, the view's, whose memory is kept.
std::shared_ptr<const Snapshot> Validated(const char* file_name, std::string* scratch_path /* out */) {
  std::string& path = *scratch_path;
  if (!profile_location::ProfilePath(file_name, &path)) return Empty();
  const std::shared_ptr<const Snapshot> kept = Kept();
  if (kept && kept->facts.reusable && kept->path == path) {
    file_stamp::FileStamp stamp;
    if (file_stamp::StampProfile(path, &stamp) && stamp == kept->facts.stamp) return kept;
  }
  std::string content;
  file_stamp::ReadFacts facts;
  if (!profile_file::ReadProfile(path, &content, &facts)) return Empty();
  std::shared_ptr<const Snapshot> snapshot = Made(path, facts, std::move(content));
  Keep(snapshot);
  return snapshot;
}

}  // namespace

// The lookups of a version served by a scan of the text before its Index
// is made, where it has no sections' index.
constexpr uint32_t kScannedLookups = 2;

const ini_text::SectionIndex& Snapshot::Sections() const {
  if (const ini_text::SectionIndex* sections = sections_built_.load(std::memory_order_acquire)) return *sections;
  const std::lock_guard<std::mutex> guard(building_);
  if (!sections_) {
    sections_.emplace(profile.text);
    sections_built_.store(&*sections_, std::memory_order_release);
  }
  return *sections_;
}

const ini_text::Index* Snapshot::IndexForLookup() const {
  if (const ini_text::Index* index = built_.load(std::memory_order_acquire)) return index;
  const ini_text::SectionIndex& sections = Sections();
  if (sections.usable()) {
    if (scanned_.load(std::memory_order_relaxed) < profile.text.size()) return nullptr;
  } else if (lookups_.fetch_add(1, std::memory_order_relaxed) < kScannedLookups) {
    return nullptr;
  }
  const std::lock_guard<std::mutex> guard(building_);
  if (!index_) {
    // The sections' index stays (a lookup may be reading it): the Index
    // gets the rest of the text's budget.
    index_.emplace(profile.text, ini_text::Index::Mode::kFull, sections.TableBytes());
    built_.store(&*index_, std::memory_order_release);
  }
  return &*index_;
}

std::optional<std::string_view> Snapshot::FindValue(std::string_view section, std::string_view key) const {
  if (const ini_text::Index* index = IndexForLookup()) return index->FindValue(section, key);
  const ini_text::SectionIndex& sections = Sections();
  if (!sections.usable()) return ini_text::FindValue(profile.text, section, key);
  size_t scanned = 0;
  const std::optional<std::string_view> value = sections.FindValue(section, key, &scanned);
  NoteScanned(scanned);
  return value;
}

const Snapshot& Current(const ProfileViewScope& /*view*/, const char* file_name) {
  HoldKeptMutexAcrossFork();
  // A view whose block could not be made as it opened is not counted, and
  // holds nothing: the profile reads as empty until it closes.
  View* const own = ThreadsView::IfMade();
  if (file_name == nullptr || own == nullptr || own->depth == 0) return *Empty();
  View& view = *own;
  if (!view.PinnedFor(file_name)) {
    Pin snapshot;
    // The version the view already told is the one it reads. Where the kept
    // snapshot is another by now (another thread read a newer version since),
    // the told one is gone and the file is read as it stands.
    if (view.SawFor(file_name)) {
      snapshot = Kept();
      if (snapshot && snapshot->version != view.seen_version) snapshot.reset();
    }
    if (!snapshot) snapshot = Validated(file_name, &view.validated_path);
    view.PinFor(file_name, std::move(snapshot));
  }
  return *view.pin();
}

__attribute__((hot)) uint64_t CurrentVersion(const ProfileViewScope& view, const char* file_name) {
  View* const own = ThreadsView::IfMade();
  if (file_name != nullptr && own != nullptr && own->depth > 0) {
    if (own->PinnedFor(file_name)) return own->pin()->version;
    if (own->SawFor(file_name)) return own->seen_version;
    const uint64_t version = own->proved.StillCurrent(file_name);
    if (version != 0 && own->NoteSeen(file_name, version)) return version;
  }
  return Current(view, file_name).version;
}

void AfterWrite() {
  if (View* const own = ThreadsView::IfMade()) {
    own->Unpin();
    own->proved.version = 0;
  }
}

__attribute__((hot)) void EnterView() {
  if (View* const own = ThreadsView::Get()) ++own->depth;
}

__attribute__((hot)) void LeaveView() {
  View* const own = ThreadsView::IfMade();
  if (own != nullptr && own->depth > 0 && --own->depth == 0) own->Unpin();
}

}  // namespace zdrel::profile_snapshot
