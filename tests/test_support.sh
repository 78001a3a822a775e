# What the test scripts share, as test_support.h is what the test programs
# share; sourced after their `set -euo pipefail`:
#   source "$(dirname "$0")/test_support.sh"

# The value on the line "NAME value" of a test program's output; a Windows
# program ends its lines with "\r".
field() { tr -d '\r' | awk -v name="$1" '$1 == name { print $2 }'; }
result_of() { field result; }

# start_windows_profile_test WINE WINDOWS_USER
# Sets wine and windows_user, directory (the prefix's Windows directory,
# where the Windows programs' profile lies), profile and work (a directory
# of the test's own), and starts the test on a profile that holds the
# test user's anchor product alone. On exit it takes away work, the
# profile, its lock file and any copy a killed writer left; a test with
# something of its own to end first (a watcher, a registry entry) defines
# before_cleanup.
start_windows_profile_test() {
  wine=$1
  windows_user=$2
  directory="${WINEPREFIX:-$HOME/.wine}/drive_c/windows"
  profile="$directory/zandurel.ini"
  work=$(mktemp -d)
  trap windows_profile_test_cleanup EXIT
  remove_windows_profile
  "$wine" "$windows_user" anchor >/dev/null
}

remove_windows_profile() { rm -f "$profile" "$profile.lock" "$directory"/.zandurel.ini.*tmp; }

windows_profile_test_cleanup() {
  if declare -F before_cleanup >/dev/null; then before_cleanup || true; fi
  rm -rf "$work"
  remove_windows_profile
}
