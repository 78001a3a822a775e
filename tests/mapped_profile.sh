#!/usr/bin/env bash
# Where Windows keeps the profile in the registry (an IniFileMapping entry
# for zandurel.ini), the service never touches the file, so the module must
# not replace it: a write goes to the service as it is. Wine keeps no such
# mapping, so what shows here is the module's choice: with the entry, a
# write leaves the same file in place; without it, the write replaces it.
#   mapped_profile.sh WINE WINDOWS_USER x86|x64
# Each bitness has its own view of the registry, and its service reads its
# own; the entry goes into the view of the program's bitness.
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
view=/reg:$([ "${3:-x86}" = x64 ] && echo 64 || echo 32)
mapping='HKLM\Software\Microsoft\Windows NT\CurrentVersion\IniFileMapping\zandurel.ini'
before_cleanup() { "$wine" reg delete "$mapping" /f "$view" >/dev/null 2>&1; }
start_windows_profile_test "$1" "$2"

inode() { stat -c %i "$profile"; }

"$wine" reg add "$mapping" /v Anchor /d 'USR:Software\zdrel32 test' /f "$view" >/dev/null
before=$(inode)
[ "$("$wine" "$windows_user" set Anchor Held mapped | result_of)" = 1 ]
mapped_inode=$(inode)
"$wine" reg delete "$mapping" /f "$view" >/dev/null
[ "$("$wine" "$windows_user" set Anchor Held unmapped | result_of)" = 1 ]
unmapped_inode=$(inode)
left=$(find "$directory" -maxdepth 1 -name '.zandurel.ini.*' | wc -l)
echo "mapped to the registry: the profile $([ "$mapped_inode" = "$before" ] && echo 'written in place' || echo 'replaced');" \
     "not mapped: $([ "$unmapped_inode" != "$mapped_inode" ] && echo 'replaced' || echo 'written in place'); $left temporaries left"
[ "$mapped_inode" = "$before" ] && [ "$unmapped_inode" != "$mapped_inode" ] && [ "$left" -eq 0 ]
