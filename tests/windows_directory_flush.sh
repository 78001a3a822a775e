#!/usr/bin/env bash
# A Windows write flushes the Windows directory after its rename, as a
# native save flushes the profile's directory: without it the new name may
# not be on disk after a power cut, though the file it names is. Wine runs
# a flush of a directory handle as an fsync of the directory, in the
# writer's own process, which strace sees (the rename itself is made by
# Wine's server, which strace does not follow).
#   windows_directory_flush.sh WINE WINDOWS_USER
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
start_windows_profile_test "$1" "$2"
strace -f -y -e trace=fsync,fdatasync -o "$work/trace" "$wine" "$windows_user" set Anchor Flushed yes >"$work/out"
result=$(result_of <"$work/out")
# The flushes in order: the copy's, then the directory's.
flushes=$(grep -oE 'f(data)?sync\([0-9]+<[^>]*>\) = 0' "$work/trace" |
          sed -E 's/.*<(.*)>.*/\1/' | sed -E "s|.*/(\.zandurel\.ini\.[^/]*\.wtmp)$|copy|; s|^$directory$|directory|" |
          grep -xE 'copy|directory' | tr '\n' ' ')
echo "a write returns $result; the writer's flushes, in order: ${flushes:-none}"
[ "$result" = 1 ] && [[ "$flushes" == *"copy directory"* ]]
