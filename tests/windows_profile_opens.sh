#!/usr/bin/env bash
# What a Windows call asks of Wine's server, counted by its opens of the
# profile: each is an open, its descriptor and a close (three of the
# server's round trips, most of a read's time), and a read of the service's
# a look at the registry's mapping of the file besides. Wine's trace of its
# file opens (WINEDEBUG=trace+file) names each file opened.
#   windows_profile_opens.sh WINE WINDOWS_USER
# A get of a profile left unchanged asks the service for its value alone
# (the enrolment it read is given again while the profile is proved
# unchanged): ten gets open the profile at most eleven times, the first
# reading the enrolment too. A set reads the enrolment from the bytes it
# copies: it opens the profile once, to copy it.
set -euo pipefail
# shellcheck source=tests/test_support.sh
source "$(dirname "$0")/test_support.sh"
start_windows_profile_test "$1" "$2"
# Opens of the profile itself, not of its lock file or its copies.
profile_opens() { grep -F 'trace:file:NtCreateFile' "$1" | grep -cF 'zandurel.ini" objattr' || true; }
# Longer than a step of the file's times since the last write, so that what
# is read of the profile may be kept.
sleep 0.1
WINEDEBUG=trace+file "$wine" "$windows_user" get Anchor Held 10 >"$work/get-out" 2>"$work/get-trace"
found=$(field found <"$work/get-out")
get_opens=$(profile_opens "$work/get-trace")
WINEDEBUG=trace+file "$wine" "$windows_user" set Anchor Other yes >"$work/set-out" 2>"$work/set-trace"
result=$(result_of <"$work/set-out")
set_opens=$(profile_opens "$work/set-trace")
echo "10 gets found the value $found times and opened the profile $get_opens times; a set returned $result and opened it $set_opens times"
[ "$found" = 10 ] && [ "$get_opens" -le 11 ] && [ "$result" = 1 ] && [ "$set_opens" -le 1 ]
