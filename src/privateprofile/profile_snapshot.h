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

  // The index of the text, made at the third lookup: the first two are
  // served by scans, which stop at the end of the section they look in.
  // One get looks up two entries (the enrolment in "Products", the first
  // section, and the value), and a program that reads one value and ends
  // would spend more on the index of a 20 KB profile than on everything
  // else it does; a process that reads on pays the index once.
  // Null means: scan for this lookup (ini_text's functions find exactly
  // what the index finds).
  const ini_text::Index* IndexForLookup() const;

 private:
  mutable std::atomic<uint32_t> lookups_{0};
  mutable std::atomic<const ini_text::Index*> built_{nullptr};
  mutable std::mutex building_;
  mutable std::optional<ini_text::Index> index_;
};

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
