#!/usr/bin/env bash
# Builds one binding's test program in its own language against the built
# library and runs it on a scratch profile directory.
#   run_test.sh csharp|pascal|python SOURCE_DIR LIBRARY
# Exits 77 (skipped) when the language's compiler or runtime is missing.
set -euo pipefail
language=$1
source_dir=$2
library=$3
bindings=$source_dir/bindings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/profile"
export ZDREL_PROFILE_DIR=$work/profile

require() {
  local command
  for command in "$@"; do
    command -v "$command" >/dev/null ||
      { echo "skipped: $command is not installed (scripts/run-tests installs it)"; exit 77; }
  done
}

case $language in
  csharp)
    require mcs mono
    mcs -warnaserror -nologo -out:"$work/ZDrel32Test.exe" \
      "$bindings/csharp/ZDrel32.cs" "$bindings/csharp/tests/ZDrel32Test.cs"
    # What a Mono program ships beside it to find the shared object.
    printf '<configuration>\n  <dllmap dll="ZDREL32.dll" target="%s"/>\n</configuration>\n' \
      "$library" >"$work/ZDrel32Test.exe.config"
    mono "$work/ZDrel32Test.exe"
    ;;
  pascal)
    require fpc
    # fpc links with -lzdrel32, as a program does against the installed
    # development files: the shared object under its link name.
    mkdir "$work/lib"
    ln -s "$library" "$work/lib/libzdrel32.so"
    fpc -Mdelphi -vew -Sew -Fu"$bindings/pascal" -Fl"$work/lib" -FU"$work" -o"$work/zdrel32_test" \
      "$bindings/pascal/tests/zdrel32_test.pas" >"$work/fpc.log" || { cat "$work/fpc.log"; exit 1; }
    LD_LIBRARY_PATH=$(dirname "$library") "$work/zdrel32_test"
    ;;
  python)
    # Debian's interpreter, whose pytest the test command installs.
    python=/usr/bin/python3
    [ -x "$python" ] && "$python" -c 'import pytest' 2>/dev/null ||
      { echo "skipped: python3-pytest is not installed (scripts/run-tests installs it)"; exit 77; }
    # Installed as a user installs it, from a copy so that the tree stays clean.
    cp -r "$bindings/python" "$work/source"
    PIP_DISABLE_PIP_VERSION_CHECK=1 "$python" -m pip install --quiet --no-build-isolation --no-index \
      --target "$work/site" "$work/source" 2>&1 | grep -v "Running pip as the 'root' user" || true
    [ -f "$work/site/zdrel32/__init__.py" ] || { echo "pip did not install the package" >&2; exit 1; }
    cd "$work"
    PYTHONPATH=$work/site PYTHONDONTWRITEBYTECODE=1 ZDREL32_LIBRARY=$library \
      "$python" -m pytest -q -p no:cacheprovider "$work/source/tests"
    ;;
  *)
    echo "unknown language: $language" >&2
    exit 2
    ;;
esac
