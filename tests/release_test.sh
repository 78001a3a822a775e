#!/usr/bin/env bash
# The release as its users meet it. scripts/make-release runs twice and must
# give the same bytes. The Windows kit, unzipped alone into an empty
# directory, must hold exactly the files of packaging/windows-kit/contents.list
# with the sums its SHA256SUMS gives, and from its files alone: a C caller
# built with MinGW and one built as Microsoft's toolchain builds (clang for
# the MSVC target, lld-link, ZDREL32.lib) run under Wine, x86 and x64; the
# kit's C#, Pascal and Python bindings build and pass their tests (under
# Mono, Free Pascal and pytest, on the native library: Wine here has no .NET
# runtime and Free Pascal no Windows units); the debugging symbols name the
# module's functions. The source tarball must hold exactly the commit's
# files and those of packaging/source-tarball.list, and, unpacked alone,
# configure, build and pass its native tests.
#   release_test.sh SOURCE_DIR NATIVE_BUILD_DIR
# Wine runs in a throwaway prefix of its own, ended with the test.
set -euo pipefail
source_dir=$1
native_build=$2
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/zdrel-release-test.XXXXXX")
# Open to others, so that the tarball's tests that run the tool as another
# user (nobody, when root runs them) can reach the build inside it.
chmod 0755 "$work"
own_prefix=0
cleanup() {
  if [ "$own_prefix" -eq 1 ]; then wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"; fi
  rm -rf "$work"
}
trap cleanup EXIT
library=$(ls "$native_build"/libzdrel32.so.1)
fail() { echo "$*" >&2; exit 1; }

echo "-- scripts/make-release, twice"
"$source_dir/scripts/make-release" "$work/first" >"$work/first.log" 2>&1 ||
  { cat "$work/first.log" >&2; fail "make-release failed"; }
"$source_dir/scripts/make-release" "$work/second" >/dev/null 2>&1
version=$(sed -n 's/^project(zdrel32 VERSION \([0-9][0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
name=zdrel32-$version
for file in "$name.tar.gz" "$name-windows.zip" "$name-py3-none-any.whl" SHA256SUMS; do
  cmp -s "$work/first/$file" "$work/second/$file" || fail "$file differs when made again"
done
echo "the same bytes twice: $(cd "$work/first" && ls | tr '\n' ' ')"

# The lines of a list, without its comments, VERSION filled in.
listed() { grep -v '^#' "$1" | sed "s/VERSION/$version/g" | sort; }

echo "-- the Windows kit, unzipped alone"
kit=$work/kit
mkdir "$kit"
(cd "$kit" && unzip -q "$work/first/$name-windows.zip")
(cd "$kit" && find . -type f | sed 's|^\./||' | sort) >"$work/kit.files"
diff -u <(listed "$source_dir/packaging/windows-kit/contents.list") "$work/kit.files" ||
  fail "the kit's files are not those of packaging/windows-kit/contents.list (- listed, + in the kit)"
(cd "$kit" && sha256sum --quiet -c SHA256SUMS) || fail "the kit's SHA256SUMS does not match its files"

# A Wine prefix of its own, whose profile no other test has written (a value
# stamped in the future there would be newer than the callers' own).
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zdrel-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
own_prefix=1
wineboot -i >/dev/null 2>&1
# The callers' own sources come from the tree; the header, the modules and
# the import libraries from the kit alone.
callers=$work/callers
mkdir -p "$callers/tests"
cp -r "$kit/include" "$callers/"
cp "$source_dir/tests/msvc_caller.c" "$callers/tests/"
for architecture in x86 x64; do
  case $architecture in
    x86) mingw=i686-w64-mingw32-gcc addr2line=i686-w64-mingw32-addr2line ;;
    x64) mingw=x86_64-w64-mingw32-gcc addr2line=x86_64-w64-mingw32-addr2line ;;
  esac
  echo "-- $architecture: a MinGW caller through libZDREL32.dll.a"
  program=$work/mingw-$architecture
  mkdir "$program"
  "$mingw" -o "$program/newest_city.exe" "$source_dir/examples/newest_city.c" -I "$kit/include" \
    -L "$kit/$architecture" -lZDREL32
  cp "$kit/$architecture/ZDREL32.dll" "$program/"
  wine "$program/newest_city.exe" | tr -d '\r' | grep -qx 'newest City: Lisbon, stored by Alpha' ||
    fail "the $architecture MinGW caller did not find the newest city"
  echo "the $architecture MinGW caller passed"
  echo "-- $architecture: an MSVC-style caller through ZDREL32.lib"
  bash "$source_dir/tests/msvc_caller.sh" "$architecture" "$callers" "$kit/$architecture" wine >"$work/msvc.log" ||
    { cat "$work/msvc.log" >&2; fail "the $architecture MSVC-style caller failed"; }
  tail -1 "$work/msvc.log"
  echo "-- $architecture: the debugging symbols name the exports"
  # Each export's address in the shipped module, looked up in the symbols:
  # its function's name and a line of the boundary's source (src/interface).
  /usr/bin/python3 -c '
import sys, pefile
module = pefile.PE(sys.argv[1])
for export in module.DIRECTORY_ENTRY_EXPORT.symbols:
    print(export.name.decode(), hex(module.OPTIONAL_HEADER.ImageBase + export.address))
' "$kit/$architecture/ZDREL32.dll" >"$work/exports-$architecture"
  [ "$(wc -l <"$work/exports-$architecture")" -eq 13 ] || fail "the $architecture module does not export 13 names"
  while read -r export_name address; do
    "$addr2line" -f -e "$kit/$architecture/ZDREL32.dll.debug" "$address" >"$work/line"
    # On x86 the symbol carries its argument size (UP_RegisterProduct@4).
    head -1 "$work/line" | grep -qx "$export_name\(@[0-9]*\)\?" && grep -q '/src/interface/[a-z_]*\.cpp:[0-9]' "$work/line" ||
      { cat "$work/line" >&2; fail "the $architecture symbols do not give $export_name at $address"; }
  done <"$work/exports-$architecture"
  /usr/bin/python3 "$source_dir/scripts/release_files.py" same-sections "$kit/$architecture/ZDREL32.dll" \
    "$kit/$architecture/ZDREL32.dll.debug"
  echo "the $architecture symbols name the exports, with their lines, at the module's addresses"
done

echo "-- the kit's C#, Pascal and Python bindings"
# run_test.sh takes a binding from SOURCE_DIR/bindings: the kit's files,
# beside the tests of the tree.
for language in csharp pascal; do
  mkdir -p "$callers/bindings/$language"
  cp "$kit/bindings/$language/"* "$callers/bindings/$language/"
  cp -r "$source_dir/bindings/$language/tests" "$callers/bindings/$language/"
  bash "$source_dir/bindings/run_test.sh" "$language" "$callers" "$library" >"$work/$language.log" 2>&1 ||
    { cat "$work/$language.log" >&2; fail "the kit's $language binding failed its test"; }
  echo "the kit's $language binding passed"
done
# The wheel installs without a network; its tests run on the native library.
PIP_DISABLE_PIP_VERSION_CHECK=1 /usr/bin/python3 -m pip install --quiet --no-index --no-deps \
  --target "$work/site" "$kit/bindings/python/$name-py3-none-any.whl" 2>&1 |
  grep -v "Running pip as the 'root' user" || true
[ -f "$work/site/zdrel32/__init__.py" ] || fail "pip did not install the kit's wheel"
mkdir "$work/python-profile"
(cd "$work" && PYTHONPATH=$work/site PYTHONDONTWRITEBYTECODE=1 ZDREL32_LIBRARY=$library \
   ZDREL_PROFILE_DIR=$work/python-profile \
   /usr/bin/python3 -m pytest -q -p no:cacheprovider "$source_dir/bindings/python/tests") >"$work/python.log" 2>&1 ||
  { cat "$work/python.log" >&2; fail "the kit's Python wheel failed its tests"; }
echo "the kit's Python wheel installed offline and passed: $(tail -1 "$work/python.log")"

echo "-- the source tarball, unpacked alone"
tar -tzf "$work/first/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | sort >"$work/tarball.files"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  diff -u <(git -C "$source_dir" ls-tree -r --name-only HEAD | sort) "$work/tarball.files" ||
    fail "the tarball's files are not the commit's (- the commit, + the tarball)"
fi
missing=$(comm -23 <(listed "$source_dir/packaging/source-tarball.list") "$work/tarball.files")
[ -z "$missing" ] || fail "the tarball lacks: $missing"
mkdir "$work/tarball"
tar -C "$work/tarball" -xzf "$work/first/$name.tar.gz"
tree=$work/tarball/$name
cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the tarball does not configure"; }
cmake --build "$tree/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "the tarball does not build"; }
# The NFS stage boots its guests once, in the network stage of the test
# command; the tarball's run leaves it out.
ctest --test-dir "$tree/build" -j "$jobs" -LE nfs --output-on-failure --timeout 300 >"$work/ctest.log" 2>&1 ||
  { grep -B2 -A40 "\*\*\*Failed\|Failure" "$work/ctest.log" | head -150 >&2; tail -20 "$work/ctest.log" >&2; fail "the tarball's native tests failed"; }
echo "the tarball built and passed its native tests: $(grep 'tests passed' "$work/ctest.log")"
echo "release test passed"
