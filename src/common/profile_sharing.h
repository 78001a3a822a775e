// What every program that shares one profile keeps to, natively and on
// Windows. Under Wine the two meet on the same Unix files, so each rule
// here holds between a native program and a Windows one as much as between
// two of a kind. The code of each side says how it keeps them; this is the
// one place that says what they are, and why.
//
// The lock. Windows' profile service takes no lock between processes, and
// two writers at once would each edit the version the other is replacing:
// one write would be lost. So every writer holds a lock for its whole
// write, on a lock file beside the profile (its name and kLockFileSuffix),
// never on the profile itself, which every write replaces. Windows programs
// take a byte-range lock on its first byte (LockFileEx), which Wine carries
// to the Unix file as a record lock; native programs take an
// open-file-description lock over every byte below kTurnByte, which
// conflicts with it. A reader that must read the file afresh holds the lock
// shared where it may open the lock file, so that it waits for a writer that
// had to write in place. Nobody waits longer than kLockWaitMilliseconds:
// then the call fails and writes nothing, rather than hang its host on a
// stuck peer.
//
// Turns. Every side tries the lock again and again while it waits, so the
// lock goes to whoever tries first once it is free; a product that saves in
// a loop tries again within microseconds of letting it go, long before a
// waiter's next try, and two such products could keep a third out past the
// deadline (a reader beside writers that go in place, where each write holds
// the lock for milliseconds, was kept out for 5 s). So a program that does
// not get the lock at once waits in line: it takes the turn, a lock on the
// byte kTurnByte (beyond anything the lock file holds, so that it never
// stands in the way of a journal), keeps it while it waits for the lock, and
// lets it go once it has the lock. One that gets the lock at once looks, one
// time in kTurnLookInterval, whether someone holds the turn, and if so waits
// in line too: nobody waits behind more than a few writes of each other
// program. Looking every time would cost every call two more round trips to
// Wine's server. A program that knows nothing of turns still excludes and
// is excluded as before; it only never waits in line.
//
// A lock counts only on the lock file at the name. A tidy-minded user may
// delete the lock file, or put another in its place, at any moment; a lock
// on a file no longer at the name excludes nobody who opens the new one. So
// a writer checks, just before the rename that commits its write, that the
// file at the name is the one it holds locked (the same device and inode,
// or volume and file index), and otherwise takes the lock again there and
// writes again.
//
// Who may take it. A lock anyone can take is a lock anyone can hold against
// the profile's writers: the lock file is for those who may write the
// profile. Only writers make it; a read never makes a file. Its owner may
// open it, and its group and others exactly where the profile lets them
// write (a 0600 or 0644 profile gets a 0600 lock file, a 0664 one 0660 of
// the profile's group, a 0666 one 0666). Who holds a lock cannot be seen,
// only who could: so a lock file that lets anyone open it who may not write
// the profile now (a mode wider than that, or a group whose right to write
// the profile was taken away) is no lock of the writers'. The next writer
// that may write the profile replaces it by a new one with the right
// rights, renamed over it, without waiting for whoever holds it, who finds
// it gone at the name; a reader reads without it, waiting for nobody, as
// where there is no lock file. A lock file with those rights is never
// replaced; narrower ones (from before the group could write) are brought
// in line by a writer that holds the lock.
//
// Writes replace the file whole. A writer writes the new content to a new
// file beside the profile, under a temporary name of its own, flushes it and
// renames it over the profile, so that a writer killed at any instant leaves
// the old profile or the new one, whole, and a reader that takes no lock
// never sees a cut one. Where no rename can serve (a directory that refuses
// new files, a profile another program holds open, a writer that is not the
// profile's owner), the writer edits the profile in place under the rollback
// journal, which the lock file holds (common/rollback_journal.h): a writer
// killed then is undone by whoever takes the lock next, and only a reader
// that takes no lock can see the write half done.
//
// Temporaries. A writer's temporary is "." the profile's name "." twelve
// random letters and digits and a suffix: kNativeTemporarySuffix for a
// native writer, which writes it through the descriptor that made it, and
// kWindowsTemporarySuffix for a Windows one, whose service writes it by
// name and makes it anew when it is missing. A writer killed mid-write
// leaves its temporary behind; a writer that holds the lock removes the
// native ones it finds (a native writer whose temporary was removed under it
// only sees its rename fail), but a Windows one only once it is
// kWindowsTemporaryLifetimeSeconds old, since one removed under a live
// Windows writer would come back holding a single entry and take the
// profile's place.
#ifndef ZDREL_COMMON_PROFILE_SHARING_H
#define ZDREL_COMMON_PROFILE_SHARING_H

#include <cstddef>
#include <string_view>

namespace zdrel::profile_sharing {

// The shared profile, which every program names without a directory: each
// platform decides where it lies, and every program reaches the same one.
inline constexpr char kProfileName[] = "zandurel.ini";
inline constexpr char kLockFileSuffix[] = ".lock";
// A write takes milliseconds, so seconds of waiting mean a stuck peer.
inline constexpr int kLockWaitMilliseconds = 5000;
// The byte of the turn, far past the largest journal (64 MiB) and within
// what a 32-bit offset reaches.
inline constexpr unsigned long kTurnByte = 1UL << 30;
inline constexpr unsigned kTurnLookInterval = 8;

inline constexpr char kNativeTemporarySuffix[] = ".tmp";
inline constexpr char kWindowsTemporarySuffix[] = ".wtmp";
// A Windows write holds its temporary for milliseconds, a second at most.
inline constexpr int kWindowsTemporaryLifetimeSeconds = 60;

// Whether a directory entry's name is a temporary of the profile named
// profile_name with this suffix: "." profile_name "." something suffix.
inline bool IsTemporaryName(std::string_view name, std::string_view profile_name, std::string_view suffix) {
  return name.size() > profile_name.size() + 2 + suffix.size() && name[0] == '.' &&
         name.substr(1, profile_name.size()) == profile_name && name[1 + profile_name.size()] == '.' &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// A name built at compile time from the parts above, as narrow or wide
// characters (the parts are ASCII), so that no side spells a name of the
// profile's by hand: JoinedName<wchar_t>(kProfileName, kLockFileSuffix).text.
template <typename Char, size_t... kSizes>
constexpr auto JoinedName(const char (&... parts)[kSizes]) {
  struct Name {
    Char text[(kSizes + ... + 1) - sizeof...(kSizes)];
  } name{};
  size_t at = 0;
  const auto append = [&](const char* part, size_t size) {
    for (size_t index = 0; index + 1 < size; ++index) name.text[at++] = static_cast<Char>(part[index]);
  };
  (append(parts, kSizes), ...);
  return name;
}

}  // namespace zdrel::profile_sharing

#endif  // ZDREL_COMMON_PROFILE_SHARING_H
