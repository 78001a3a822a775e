// One version of the profile as the private-profile calls read it, kept
// between calls and taken again only while the file's stamp proves that it
// has not changed.
//
// At most one is kept a process: the last one read. Threads share it (it is
// never changed once made), and a view (ProfileViewScope) pins one for all
// the reads of one exported call.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_SNAPSHOT_H
#define ZDREL_PRIVATEPROFILE_PROFILE_SNAPSHOT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "privateprofile/ini_text.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/text_encoding.h"
#include "profile/private_profile.h"

namespace zdrel::profile_snapshot {

struct Snapshot {
  std::string path;
  file_stamp::ReadFacts facts;
  text_encoding::WorkingText profile;  // the text the index points into
  uint64_t version = 0;                // this snapshot's own number (ProfileVersion), from 1

  // A value and a section's keys as ini_text's functions find them, through
  // whichever of the text's indexes serves (ini_text.h): the sections' index
  // from the first lookup, made by a pass over the header lines alone, and
  // the full Index once the lookups have scanned about as many bytes of
  // sections as the text holds, which is about what the Index costs. A
  // version read after a change is thus answered for its first gets at
  // about the cost of one memchr over the text, and a program that reads
  // on pays the Index once. Where the text has too many headers for the
  // sections' index, the first two lookups scan the text and the third
  // makes the Index.
  std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
  template <typename Visit>
  void ForEachKey(std::string_view section, Visit visit) const;

 private:
  const ini_text::SectionIndex& Sections() const;
  // Null while the lookups are served without it.
  const ini_text::Index* IndexForLookup() const;
  void NoteScanned(size_t bytes) const { scanned_.fetch_add(bytes, std::memory_order_relaxed); }

  mutable std::atomic<uint32_t> lookups_{0};
  mutable std::atomic<size_t> scanned_{0};
  mutable std::atomic<const ini_text::SectionIndex*> sections_built_{nullptr};
  mutable std::atomic<const ini_text::Index*> built_{nullptr};
  mutable std::mutex building_;
  mutable std::optional<ini_text::SectionIndex> sections_;
  mutable std::optional<ini_text::Index> index_;
};

template <typename Visit>
void Snapshot::ForEachKey(std::string_view section, Visit visit) const {
  if (const ini_text::Index* index = IndexForLookup()) return index->ForEachKey(section, visit);
  const ini_text::SectionIndex& sections = Sections();
  if (!sections.usable()) return ini_text::ForEachKey(profile.text, section, visit);
  size_t scanned = 0;
  sections.ForEachKey(section, visit, &scanned);
  NoteScanned(scanned);
}

// The profile that file_name names, as the view of this thread sees it: the
// one it pinned, else the kept one when the stamp proves it current, else
// read afresh; pinned by the view from then on. A profile that is missing or
// cannot be read is an empty one. The view holds what the reference names
// while it is open and until this thread's next read, which is what makes
// it safe to hand out without a count: a private-profile call uses it only
// within itself, under a view of its own.
const Snapshot& Current(const ProfileViewScope& view, const char* file_name);

// The number of the snapshot Current would give, without taking it when the
// version this thread last took is proved current by its path and stamp: a
// caller that keeps what it computed under the number needs no more. A read
// made after it in the same view may find a newer version (the file can
// change in between): the number after that read is the one to keep its
// result under.
//
// The functions a steady read runs through, here and in the rooms it uses
// (profile_location, file_stamp, the view, GetSpecificString), are marked
// hot, so that the linker lays them side by side: the kernel's path for the
// lstat evicts much of the instruction cache, and the read after it then
// fetches a few neighbouring lines again instead of one from each corner of
// the library. What a steady read does not run (a link followed, a fresh
// read) stays out of line.
uint64_t CurrentVersion(const ProfileViewScope& view, const char* file_name);

// The view of this thread opens and closes (ProfileViewScope's body off
// Windows): the outermost close lets go of the pinned snapshot.
void EnterView();
void LeaveView();

// A write of the profile happened: the view of this thread lets go of it,
// so that the reads after the write see it.
void AfterWrite();

}  // namespace zdrel::profile_snapshot

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_SNAPSHOT_H
