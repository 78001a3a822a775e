#!/usr/bin/env bash
# zdrel.exe under Wine, beside the native zdrel and the products' module.
#
#   windows_tool.sh rows      NATIVE_ZDREL WINE ZDREL_EXE
#       the same command lines (tool_rows.txt) run by both tools, each on a
#       profile of its own named by --profile (zdrel.exe on the prefix's,
#       which the module uses, by its Windows path);
#       outputs and exit statuses must be equal, once the profile's name and
#       the times of writing are put aside
#   windows_tool.sh held-open WINE ZDREL_EXE WINDOWS_USER
#       zdrel.exe's whole-file edits of a profile another program holds open
#   windows_tool.sh watch     NATIVE_ZDREL WINE ZDREL_EXE
#       zdrel.exe's watch shows the newest value, then the native zdrel's write
#   windows_tool.sh sharing   NATIVE_ZDREL NATIVE_USER WINE ZDREL_EXE WINDOWS_USER
#       a write by zdrel.exe that a product's module and the native zdrel
#       read back; a product's write that zdrel.exe shows; a refused write
#       that leaves the profile as it was; zdrel.exe's writes (the module's
#       and its own whole-file ones) beside products writing at once, none
#       lost; zdrel.exe killed at random moments of its whole-file writes,
#       the profile whole after every kill
# ZDREL_KILLS sets the number of kills (30); ZDREL_CONCURRENT_SECONDS the
# time the writers run together (3 s).
set -euo pipefail
mode=$1
shift
prefix=${WINEPREFIX:-$HOME/.wine}
windows_directory=$prefix/drive_c/windows
profile=$windows_directory/zandurel.ini
work=$(mktemp -d)
finish() {
  for pid in ${pids:-}; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  rm -f "$profile" "$profile.lock" "$windows_directory"/.zandurel.ini.*tmp
}
trap finish EXIT
rm -f "$profile" "$profile.lock"

# A count from a program's "name value" lines.
field() { tr -d '\r' | awk -v name="$1" '$1 == name { sum += $2 } END { print sum + 0 }'; }

# What a tool printed, with what differs between two runs put aside: the
# profile's name, the times of writing, Windows' line ends and code page.
normal() {
  iconv -f "$1" -t UTF-8 | tr -d '\r' |
    sed -E -e "s#$2#PROFILE#g" -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g'
}

rows() {
  local native=$1 wine=$2 exe=$3 failed=0 count=0 line
  local native_profile=$work/native/zandurel.ini
  mkdir "$work/native"
  cp "$(dirname "${BASH_SOURCE[0]}")/tool_rows.txt" "$work/rows"
  # A document for load, in both tools' names for it.
  printf '%s\n' '[{"product": "Loaded", "enrolled": true, "entries": [{"key": "K", "decodes": true, "value": "v",' \
    '"timestamp": "2026-01-01T00:00:00Z"}, {"key": "Bad", "decodes": "yes", "value": "v"}]}]' >"$work/doc.json"
  printf '%s\n' '[{"product": "Loaded", "enrolled": true, "entries": [{"key": "K", "decodes": true, "value": "v",' \
    '"timestamp": "2026-01-01T00:00:00Z"}]}]' >"$work/good.json"
  local windows_doc windows_good
  windows_doc=$("$wine" winepath -w "$work/doc.json" 2>/dev/null | tr -d '\r')
  windows_good=$("$wine" winepath -w "$work/good.json" 2>/dev/null | tr -d '\r')
  while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    count=$((count + 1))
    local -a words
    eval "words=($line)"
    local -a native_words=("${words[@]//@DOC@/$work/doc.json}") windows_words=("${words[@]//@DOC@/$windows_doc}")
    native_words=("${native_words[@]//@GOOD@/$work/good.json}")
    windows_words=("${windows_words[@]//@GOOD@/$windows_good}")
    local native_status=0 windows_status=0
    LC_ALL=C.UTF-8 "$native" --profile "$native_profile" "${native_words[@]}" >"$work/n.out" 2>"$work/n.err" ||
      native_status=$?
    "$wine" "$exe" --profile 'C:\windows\zandurel.ini' "${windows_words[@]}" >"$work/w.out" 2>"$work/w.err" || windows_status=$?
    normal UTF-8 "$native_profile" <"$work/n.out" >"$work/n.shown"
    # zdrel.exe writes text in the console's code page, which is the ANSI
    # code page under Wine, and JSON in UTF-8.
    local shown_in=CP1252
    [[ " ${words[*]} " == *" --json "* ]] && shown_in=UTF-8
    normal "$shown_in" 'C:\\\\windows\\\\zandurel\.ini|C:\\windows\\zandurel\.ini' <"$work/w.out" >"$work/w.shown"
    normal UTF-8 "$native_profile" <"$work/n.err" >>"$work/n.shown"
    normal "$shown_in" 'C:\\\\windows\\\\zandurel\.ini|C:\\windows\\zandurel\.ini' <"$work/w.err" >>"$work/w.shown"
    if [ "$native_status" != "$windows_status" ] || ! cmp -s "$work/n.shown" "$work/w.shown"; then
      failed=$((failed + 1))
      echo "row: $line"
      echo "  zdrel exits $native_status, zdrel.exe $windows_status"
      diff "$work/n.shown" "$work/w.shown" | sed 's/^/  /' | head -20 || true
    fi
  done <"$work/rows"
  echo "$count rows, $failed of them differ between zdrel and zdrel.exe"
  [ "$failed" -eq 0 ] && [ "$count" -gt 0 ]
}

sharing() {
  local native=$1 native_user=$2 wine=$3 exe=$4 windows_user=$5 problems=0
  local seconds=${ZDREL_CONCURRENT_SECONDS:-3} kills=${ZDREL_KILLS:-30}
  local -a native_tool=(env LC_ALL=C.UTF-8 "$native" --wine-prefix="$prefix")
  export ZDREL_PROFILE_DIR=$windows_directory
  problem() { echo "$*" >&2; problems=$((problems + 1)); }

  # zdrel.exe writes; the module and the native tool read.
  "$wine" "$exe" register Tool >/dev/null
  "$wine" "$exe" set Tool Greeting 'Grüße' >/dev/null
  [ "$("$wine" "$windows_user" get Tool Greeting 1 | field found)" = 1 ] ||
    problem "the module does not find zdrel.exe's write"
  [ "$("${native_tool[@]}" get Tool Greeting --value)" = 'Grüße' ] ||
    problem "the native zdrel does not read zdrel.exe's write"
  # A product writes; zdrel.exe shows it.
  "$wine" "$windows_user" fill Product 1 >/dev/null
  [ "$("$wine" "$exe" get Product k0 --value | tr -d "\r")" = Product-value-0 ] ||
    problem "zdrel.exe does not show the product's write"
  # A refused write leaves every byte as it was.
  cp "$profile" "$work/before"
  "$wine" "$exe" set Tool Bad 'ሴ' >/dev/null 2>&1 && problem "zdrel.exe stored a character cp1252 lacks"
  "$wine" "$exe" copy Tool Nobody >/dev/null 2>&1 && problem "zdrel.exe copied to a product not enrolled"
  cmp -s "$profile" "$work/before" || problem "a refused write changed the profile"

  # zdrel.exe's writes beside products' for a few seconds: a set through
  # the module and a whole-file copy in turn, while a Windows and a native
  # product store fresh keys. Every acknowledged write must be there.
  "$native_user" anchor
  "$native_user" fill Source 20
  "$wine" "$exe" register Copies >/dev/null
  "$wine" "$windows_user" write WindowsProduct "$seconds" >"$work/windows.out" &
  pids="$!"
  "$native_user" write NativeProduct "$seconds" >"$work/native.out" &
  pids="$pids $!"
  local deadline=$((SECONDS + seconds)) round=0 tool_acknowledged=0 tool_refused=0
  while ((SECONDS < deadline)); do
    if "$wine" "$exe" set Tool "t$round" "v$round" >/dev/null 2>&1; then
      echo "t$round" >>"$work/tool.keys"
      tool_acknowledged=$((tool_acknowledged + 1))
    else
      tool_refused=$((tool_refused + 1))
    fi
    if "$wine" "$exe" copy Source Copies >/dev/null 2>&1; then
      tool_acknowledged=$((tool_acknowledged + 1))
    else
      tool_refused=$((tool_refused + 1))
    fi
    round=$((round + 1))
  done
  wait $pids
  pids=
  local windows_lost native_lost tool_lost=0
  windows_lost=$("$native_user" verify WindowsProduct "$(field acknowledged <"$work/windows.out")" | field lost)
  native_lost=$("$native_user" verify NativeProduct "$(field acknowledged <"$work/native.out")" | field lost)
  while read -r key; do
    "${native_tool[@]}" get Tool "$key" >/dev/null 2>&1 || tool_lost=$((tool_lost + 1))
  done <"$work/tool.keys"
  # Each write waits at most 5 s for the lock, and none holds it that long:
  # a refused write is a fault too.
  echo "writing at once: zdrel.exe $tool_acknowledged acknowledged writes (half of them whole-file copies)," \
       "$tool_refused refused, lost $tool_lost; the Windows product lost $windows_lost of $(field acknowledged <"$work/windows.out")," \
       "the native product $native_lost of $(field acknowledged <"$work/native.out")"
  [ "$tool_lost" -eq 0 ] && [ "$windows_lost" -eq 0 ] && [ "$native_lost" -eq 0 ] && [ "$tool_acknowledged" -gt 0 ] &&
    [ "$tool_refused" -eq 0 ] ||
    problem "writes were lost"

  # zdrel.exe killed at random moments of its whole-file writes (a load
  # of a document of 200 values): after every kill, the anchor, every
  # value the products stored before and the document's product whole or
  # not there at all.
  python3 - "$work/doc.json" <<'EOF'
import json, sys
entries = [{"key": f"k{index}", "decodes": True, "value": "x" * 40, "timestamp": "2026-01-01T00:00:00Z"}
           for index in range(200)]
json.dump([{"product": "Loaded", "enrolled": True, "entries": entries}], open(sys.argv[1], "w"))
EOF
  local windows_doc damaged=0 whole=0 absent=0 kill_count
  windows_doc=$("$wine" winepath -w "$work/doc.json" 2>/dev/null | tr -d '\r')
  for ((kill_count = 0; kill_count < kills; kill_count++)); do
    "${native_tool[@]}" remove Loaded >/dev/null 2>&1 || true
    "$wine" "$exe" load "$windows_doc" >/dev/null 2>&1 &
    local pid=$!
    pids=$pid
    sleep "$(printf '0.%03d' $((RANDOM % 700)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pids=
    local anchor source loaded
    anchor=$("$native_user" verify Source 20)
    loaded=$("${native_tool[@]}" --json dump 2>/dev/null | python3 -c \
      'import json, sys; print(sum(len(p["entries"]) for p in json.load(sys.stdin) if p["product"] == "Loaded"))')
    if [ "$(field lost <<<"$anchor")" != 0 ] || [ "$(field anchor-missing <<<"$anchor")" != 0 ] ||
       ! "${native_tool[@]}" check >/dev/null 2>&1 || { [ "$loaded" != 0 ] && [ "$loaded" != 200 ]; }; then
      damaged=$((damaged + 1))
      echo "kill $kill_count: the profile is damaged ($loaded of the document's 200 values)" >&2
    elif [ "$loaded" = 200 ]; then
      whole=$((whole + 1))
    else
      absent=$((absent + 1))
    fi
  done
  echo "zdrel.exe killed $kills times in its loads: $damaged left the profile damaged; the load was whole" \
       "$whole times and not there $absent times"
  [ "$damaged" -eq 0 ] || problem "a killed zdrel.exe damaged the profile"
  # Some kills fall after the load: a load that never completes shows nothing.
  [ "$whole" -gt 0 ] || problem "no load of zdrel.exe completed before its kill"
  [ "$problems" -eq 0 ]
}

# zdrel.exe's watch shows the newest value now and after a write by
# another program (the native zdrel on the prefix's profile), then ends
# when it is stopped.
watch() {
  local native=$1 wine=$2 exe=$3
  local -a native_tool=(env LC_ALL=C.UTF-8 "$native" --wine-prefix="$prefix")
  "$wine" "$exe" register Alpha >/dev/null
  "$wine" "$exe" set Alpha City Paris >/dev/null
  "$wine" "$exe" watch City >"$work/watch" 2>&1 &
  local watcher=$!
  pids="$watcher"
  shown() {
    local tries
    for ((tries = 0; tries < 200; tries++)); do
      grep -q "^$1 " "$work/watch" 2>/dev/null && return 0
      sleep 0.1
    done
    echo "zdrel.exe watch did not show $1 within 20 s; it showed:" >&2
    cat "$work/watch" >&2
    return 1
  }
  shown Paris
  # Alpha's own new value: another product's, written within the same
  # second, would lose to Alpha's, listed first.
  "${native_tool[@]}" set Alpha City Lisbon >/dev/null
  shown Lisbon
  kill "$watcher"
  wait "$watcher" 2>/dev/null || true
  pids=
  echo "zdrel.exe watch showed Paris, then Lisbon written by the native zdrel"
}

# zdrel.exe's whole-file edits on a profile another Windows program holds
# open without letting it be replaced: written in place under the module's
# journal, as the module's own writes are, and read back whole.
held_open() {
  local wine=$1 exe=$2 windows_user=$3 problems=0
  problem() { echo "$*" >&2; problems=$((problems + 1)); }
  "$wine" "$exe" register Held >/dev/null
  "$wine" "$exe" set Held A one >/dev/null
  "$wine" "$exe" set Held B two >/dev/null
  "$wine" "$windows_user" hold-open 120 >"$work/holder" 2>/dev/null &
  local holder=$! tries
  pids="$holder"
  for ((tries = 0; tries < 3000; tries++)); do
    grep -q "^held-open" "$work/holder" 2>/dev/null && break
    sleep 0.01
  done
  grep -q "^held-open" "$work/holder" || { echo "the holder did not open the profile" >&2; return 1; }
  "$wine" "$exe" unset Held A >/dev/null || problem "unset was refused on a profile held open"
  printf '%s\n' '[{"product": "Held", "enrolled": true, "entries": [{"key": "C", "decodes": true,' \
    '"value": "three", "timestamp": "2026-01-01T00:00:00Z"}]}]' >"$work/held.json"
  "$wine" "$exe" load "$("$wine" winepath -w "$work/held.json" 2>/dev/null | tr -d '\r')" >/dev/null ||
    problem "load was refused on a profile held open"
  kill -0 "$holder" 2>/dev/null || problem "the holder let go of the profile before the edits"
  "$wine" "$exe" get Held A >/dev/null 2>&1 && problem "the value unset is still there"
  [ "$("$wine" "$exe" get Held B 2>/dev/null | tr -d '\r' | cut -d' ' -f1)" = two ] || problem "B was lost"
  [ "$("$wine" "$exe" get Held C 2>/dev/null | tr -d '\r' | cut -d' ' -f1)" = three ] || problem "C was not loaded"
  "$wine" "$exe" check >/dev/null || problem "the profile does not pass check after the edits in place"
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  pids=
  [ "$problems" -eq 0 ] && echo "zdrel.exe's unset and load wrote a profile held open, in place, whole"
  [ "$problems" -eq 0 ]
}

case $mode in
  rows) rows "$@" ;;
  held-open) held_open "$@" ;;
  sharing) sharing "$@" ;;
  watch) watch "$@" ;;
  *) echo "usage: $0 rows|sharing|watch|held-open ..." >&2; exit 2 ;;
esac
