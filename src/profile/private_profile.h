// The four private-profile calls the library makes, under their Windows names.
//
// On Windows they are kernel32's own. Everywhere else src/privateprofile/
// defines them with the same argument lists and results, so the registry and
// the value code read the same on both platforms and carry no #ifdef. Which
// of the two they get, CMake picks: it puts the directory of the one
// private_profile_calls.h that declares them for the platform
// (profile/windows/ or profile/native/) on the include path.
#ifndef ZDREL_PROFILE_PRIVATE_PROFILE_H
#define ZDREL_PROFILE_PRIVATE_PROFILE_H

namespace zdrel {

// While one lives on a thread, every private-profile read on that thread
// sees one version of the profile: an exported call opens one, so that a
// newest query over many products validates the file once and never sees a
// mix of two versions written between its reads. A write in its time is
// seen by the reads after it. On Windows, whose service keeps no lock
// between processes, it holds the profile's lock for the call; off Windows
// our own calls lock what they must themselves.
class ProfileViewScope {
 public:
  ProfileViewScope() noexcept;
  ~ProfileViewScope();
  ProfileViewScope(const ProfileViewScope&) = delete;
  ProfileViewScope& operator=(const ProfileViewScope&) = delete;
  // False when the view could not be had (another program held the
  // profile's lock too long): the call must then fail and touch nothing.
  bool held() const noexcept;
};

// A number that names the version of the profile file_name leads to as the
// view sees it: the same while the view's reads see that version and for as
// long as later views find it proved current (the same proof that lets the
// layer keep its parse), and never given to another version in the process.
// Whatever a call computes from the profile alone may then be kept under the
// number and taken again while the number is the same. Asked before the
// view's first read, it may be told without taking the version, and that
// read may then find a newer one: what is computed from reads is kept under
// the number asked after them. 0 when no number can be told (Windows'
// service tells nothing of versions): keep nothing.
unsigned long long ProfileVersion(const ProfileViewScope& view, const char* file_name) noexcept;

// WritePrivateProfileStringA's write of section/key = value, made only
// while condition_section/condition_key reads as condition_number, as
// GetPrivateProfileIntA reads it with a default of 0. The check and the
// write are one step between processes, so that no other writer's change
// comes between them: a value is never stored for a product withdrawn
// after its enrolment was looked at. Nonzero only when written; where the
// condition fails, nothing is written and no file is made.
int WriteEntryWhileNumberIs(const char* section, const char* key, const char* value, const char* condition_section,
                            const char* condition_key, unsigned int condition_number, const char* file_name) noexcept;

}  // namespace zdrel

#include "private_profile_calls.h"

#endif  // ZDREL_PROFILE_PRIVATE_PROFILE_H
