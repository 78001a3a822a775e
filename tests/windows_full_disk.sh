#!/usr/bin/env bash
# A Windows write on a full disk changes nothing and says so. The module
# copies the profile, the service rewrites the copy (and on a full disk
# leaves it cut while it reports success), the module checks it, flushes it
# and renames it over the profile: wherever the disk runs out, the write
# must return 0 and leave the profile byte for byte and no copy beside it.
#   windows_full_disk.sh WINE WINDOWS_USER
# Needs root (ZDREL_SKIP_UNLESS_ROOT) to mount the small file system. The
# Windows directory of a prefix cannot simply be moved onto one (it holds
# more than a gigabyte), so the test makes a prefix of its own that
# borrows the test command's: its registry copied, its folders linked, and
# its Windows directory a small tmpfs of links to the shared one's entries,
# where the profile and the copies are real files.
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
wine=$1
windows_user=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root to mount a small file system for the Windows directory"
  exit 77
fi
shared=${WINEPREFIX:-$HOME/.wine}
prefix=$(mktemp -d)
windows=$prefix/drive_c/windows
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  umount "$windows" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# A prefix just made keeps its registry in the server's memory until the
# server's periodic save (every 30 s) or its end: wait for the files.
for ((tries = 0; tries < 600; tries++)); do
  [ -e "$shared/system.reg" ] && [ -e "$shared/user.reg" ] && break
  sleep 0.1
done
cp -a "$shared"/*.reg "$shared/dosdevices" "$prefix/"
[ -e "$shared/.update-timestamp" ] && cp -a "$shared/.update-timestamp" "$prefix/"
mkdir "$prefix/drive_c" "$windows"
for entry in "$shared/drive_c"/*; do
  [ "$(basename "$entry")" = windows ] || ln -s "$entry" "$prefix/drive_c/"
done
mount -t tmpfs -o size=512k,mode=0755 zdrel-full-disk "$windows"
for entry in "$shared/drive_c/windows"/*; do
  case $(basename "$entry") in zandurel.ini*) ;; *) ln -s "$entry" "$windows/" ;; esac
done
export WINEPREFIX=$prefix
profile=$windows/zandurel.ini
filler=$windows/filler
page=4096

copies() { find "$windows" -maxdepth 1 -name '.zandurel.ini.*tmp' | wc -l; }
# Fills the file system, then frees $1 pages of it.
fill_leaving() {
  rm -f "$filler"
  dd if=/dev/zero of="$filler" bs=$page 2>/dev/null || true
  local pages=$((($(stat -c %s "$filler") + page - 1) / page))
  truncate -s $(((pages - $1) * page)) "$filler"
}

"$wine" "$windows_user" fill Other 60 >/dev/null
"$wine" "$windows_user" fill Ledger 1 >/dev/null
# The profile padded with a comment in its first section to a few bytes
# short of a page's end, so that the service's rewrite of any edit needs one
# page more than the copy, and the rewrite cut at the page cuts the last
# section's entries.
size=$(stat -c %s "$profile")
pad=$(((size / page + 2) * page - size - 8))
comment=";$(head -c $((pad - 3)) /dev/zero | tr '\0' 'x')"
sed -i "1a $comment\r" "$profile"
profile_pages=$(($(stat -c %s "$profile") / page + 1))
cp "$profile" "$prefix/before"
failures=0
# Pages left free, and the step that runs out of room with so many.
while read -r free step; do
  fill_leaving "$free"
  # A writer that cannot start for want of room would fail the row too.
  "$wine" "$windows_user" set Ledger k0 "a value longer than the few bytes left in the last page" >"$prefix/out" 2>&1 || true
  result=$(result_of <"$prefix/out")
  same=$(cmp -s "$profile" "$prefix/before" && echo "byte for byte" || echo "CHANGED")
  echo "$free pages free ($step): the write returns $result, the profile $same" \
       "($(stat -c %s "$profile") bytes, $(grep -c = "$profile") of $(grep -c = "$prefix/before") entry lines), $(copies) copies left"
  if [ "$result" != 0 ] || [ "$same" != "byte for byte" ] || [ "$(copies)" -ne 0 ]; then
    echo "the writer printed: $(tr -d '\r' <"$prefix/out" | head -c 500)"
    failures=$((failures + 1))
  fi
done <<TABLE
$profile_pages the service's rewrite of the copy
$((profile_pages - 1)) the copy
0 the copy's creation
TABLE
rm -f "$filler"
result=$("$wine" "$windows_user" set Ledger k0 "room again" | result_of)
echo "with room again the write returns $result"
[ "$result" = 1 ] && [ "$failures" -eq 0 ]
