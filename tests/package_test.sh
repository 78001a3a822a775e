#!/usr/bin/env bash
# The package as a user meets it: installed into a temporary prefix, the
# example (a C project) builds against it through CMake's find_package and
# through pkg-config, with the shared and with the static library (and fully
# static), and all run; the uninstall target then removes every file and
# every directory the install made. The Debian packages are built as Debian
# builds them (the Python package by pybuild, the manual page, the
# completion, changelogs and copyrights by debhelper) and pass
# `lintian -I --pedantic` without an error or a warning; where the machine
# may be changed (ZDREL_INSTALL_PACKAGE=1, as root) they install with dpkg,
# work, and are purged again.
#   package_test.sh SOURCE_DIR NATIVE_BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=(libzdrel32-1 libzdrel32-dev zdrel python3-zdrel32)

run_example() {
  local program=$1 profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  ZDREL_PROFILE_DIR=$profile LD_LIBRARY_PATH=$work/prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$program" |
    grep -qx 'newest City: Lisbon, stored by Alpha'
}

echo "-- cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in include/zdrel32.h lib/libzdrel32.so lib/libzdrel32.so.1 lib/libzdrel32.a bin/zdrel \
            share/man/man1/zdrel.1 share/bash-completion/completions/zdrel share/doc/zdrel32/LICENSE lib/cmake/zdrel32/zdrel32Config.cmake lib/pkgconfig/zdrel32.pc \
            share/zdrel32/csharp/ZDrel32.cs share/zdrel32/pascal/zdrel32.pas share/zdrel32/vb/ZDREL32.bas; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
targets=$work/prefix/lib/cmake/zdrel32/zdrel32Targets.cmake
[ "$(grep -c 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' "$targets")" -eq 2 ] ||
  { echo "each target should list its include directory once:" >&2; grep INCLUDE "$targets" >&2; exit 1; }

echo "-- the example through find_package, shared and static, in a C project"
cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
run_example "$work/example/newest_city"
run_example "$work/example/newest_city_static"

echo "-- the example through pkg-config, shared and static"
pc() { PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config "$@" zdrel32; }
# shellcheck disable=SC2046
cc -o "$work/newest_city" "$source_dir/examples/newest_city.c" $(pc --cflags --libs)
run_example "$work/newest_city"
# The static library in the place of -lzdrel32, its C++ runtime from Libs.private.
# shellcheck disable=SC2046
cc -o "$work/newest_city_static" "$source_dir/examples/newest_city.c" $(pc --cflags) \
  $(pc --static --libs | sed "s|-lzdrel32|$work/prefix/lib/libzdrel32.a|")
if readelf -d "$work/newest_city_static" | grep -q 'libzdrel32'; then
  echo "the static example needs the shared library" >&2
  exit 1
fi
run_example "$work/newest_city_static"
# A fully static program, as `cc -static` with pkg-config's static line
# makes it: the archive, its C++ runtime and libm, nothing loaded at run time.
# (glibc's static warnings about the password database are expected.)
# shellcheck disable=SC2046
cc -static -o "$work/newest_city_all_static" "$source_dir/examples/newest_city.c" $(pc --cflags) \
  $(pc --static --libs) 2>"$work/static-link.log" ||
  { cat "$work/static-link.log" >&2; echo "a fully static link with pkg-config --static fails" >&2; exit 1; }
if readelf -d "$work/newest_city_all_static" | grep -q 'NEEDED'; then
  echo "the fully static example needs shared libraries:" >&2
  readelf -d "$work/newest_city_all_static" | grep NEEDED >&2
  exit 1
fi
run_example "$work/newest_city_all_static"

echo "-- the uninstall target takes back what the install put down"
cmake --build "$build" --target uninstall >/dev/null
# The install made the prefix: whatever is left of it, file or directory,
# the uninstall forgot.
if [ -e "$work/prefix" ]; then
  echo "left after uninstall:" >&2
  find "$work/prefix" | head -20 >&2
  exit 1
fi
# A directory that was there before the install stays, even when empty.
mkdir -p "$work/prefix/share/man/man1"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake --build "$build" --target uninstall >/dev/null
[ "$(find "$work/prefix" -mindepth 1 | sort | tr '\n' ' ')" = "$work/prefix/share $work/prefix/share/man $work/prefix/share/man/man1 " ] ||
  { echo "the uninstall took a directory that was there before, or left one:" >&2; find "$work/prefix" >&2; exit 1; }

echo "-- the Debian packages"
bash "$source_dir/packaging/build-debian-packages" "$work/debs"
debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls "$work/debs/${package}_"*.deb)")
done
dpkg-deb -f "${debs[0]}" Multi-Arch | grep -qx same || { echo "libzdrel32-1 is not Multi-Arch: same" >&2; exit 1; }
if dpkg-deb -I "${debs[0]}" postinst >/dev/null 2>&1; then
  echo "libzdrel32-1 has a postinst: ldconfig runs through the trigger only" >&2
  exit 1
fi
dpkg-deb -I "${debs[0]}" triggers | grep -qx 'activate-noawait ldconfig'
dpkg-deb -I "${debs[0]}" symbols | grep -q '^ UP_RegisterProduct@ZDREL32_1.0 '
# The tool carries its own copy of the file layer: it goes only with the
# library of its very version, so that a fix to the lock or the save
# reaches both at once.
version=$(dpkg-deb -f "${debs[0]}" Version)
dpkg-deb -f "${debs[2]}" Depends | tr ',' '\n' | grep -qx " *libzdrel32-1 (= $version)" ||
  { echo "zdrel does not depend on libzdrel32-1 (= $version)" >&2; exit 1; }
# The other languages' declarations come with the development files.
dpkg-deb -c "${debs[1]}" >"$work/dev-files.txt"
for file in csharp/ZDrel32.cs pascal/zdrel32.pas vb/ZDREL32.bas; do
  grep -q " \./usr/share/zdrel32/$file\$" "$work/dev-files.txt" ||
    { echo "libzdrel32-dev lacks /usr/share/zdrel32/$file" >&2; exit 1; }
done
# What debhelper installs: the manual page compressed by dh_compress, the
# completion by dh_bash-completion (the tool's own script, not a stand-in),
# a changelog and a copyright in every package; bash-completion recommended.
dpkg-deb -c "${debs[2]}" >"$work/tool-files.txt"
for file in usr/share/man/man1/zdrel.1.gz usr/share/bash-completion/completions/zdrel \
            usr/share/doc/zdrel/changelog.gz usr/share/doc/zdrel/copyright; do
  grep -q " \./$file\$" "$work/tool-files.txt" || { echo "zdrel lacks /$file" >&2; exit 1; }
done
dpkg-deb --fsys-tarfile "${debs[2]}" | tar -xOf - ./usr/share/bash-completion/completions/zdrel |
  cmp -s - "$source_dir/tools/zdrel/zdrel.bash-completion" ||
  { echo "the packaged completion is not tools/zdrel/zdrel.bash-completion" >&2; exit 1; }
dpkg-deb -f "${debs[2]}" Recommends | grep -qw bash-completion ||
  { echo "zdrel does not recommend bash-completion" >&2; exit 1; }
# The Python package as pybuild makes it: the module and its dist-info,
# whose version is the release's, for Debian's python3.
dpkg-deb -c "${debs[3]}" >"$work/python-files.txt"
grep -q " \./usr/lib/python3/dist-packages/zdrel32/__init__\.py\$" "$work/python-files.txt" &&
  grep -q " \./usr/lib/python3/dist-packages/zdrel32-$version\.dist-info/METADATA\$" "$work/python-files.txt" ||
  { echo "python3-zdrel32 lacks the module or its zdrel32-$version.dist-info:" >&2; cat "$work/python-files.txt" >&2; exit 1; }
dpkg-deb --fsys-tarfile "${debs[1]}" | tar -xOf - --wildcards '*/zdrel32.pc' >"$work/installed.pc"
if grep -q '\.\./' "$work/installed.pc"; then
  echo "the packaged zdrel32.pc has relative paths:" >&2
  cat "$work/installed.pc" >&2
  exit 1
fi
# Every error and warning fails; info and pedantic tags are listed, and
# each that remains is explained in packaging/debian/*.lintian-overrides.
lintian -I --pedantic --allow-root --tag-display-limit 0 "${debs[@]}" | tee "$work/lintian.txt" || true
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  echo "lintian found errors or warnings" >&2
  exit 1
fi
echo "lintian: no errors or warnings ($(grep -c '^[IP]: ' "$work/lintian.txt" || true) info and pedantic tags)"

if [ "$(id -u)" -eq 0 ] && [ "${ZDREL_INSTALL_PACKAGE:-0}" = 1 ]; then
  echo "-- dpkg -i"
  dpkg -i "${debs[@]}" >/dev/null
  profile=$(mktemp -d "$work/profile.XXXXXX")
  /usr/bin/zdrel --profile-dir "$profile" register Alpha >/dev/null
  man -w zdrel >/dev/null 2>&1 || [ -e /usr/share/man/man1/zdrel.1.gz ]
  # shellcheck disable=SC2046
  cc -o "$work/installed_city" "$source_dir/examples/newest_city.c" $(pkg-config --cflags --libs zdrel32)
  ZDREL_PROFILE_DIR=$profile "$work/installed_city" | grep -q 'stored by Alpha'
  ZDREL_PROFILE_DIR=$profile /usr/bin/python3 -c 'import zdrel32; print(zdrel32.get_newest_string("City"))' |
    grep -qx "('Lisbon', 'Alpha')"
  /usr/bin/python3 -c 'import importlib.metadata, zdrel32; print(importlib.metadata.version("zdrel32"), zdrel32.__version__)' |
    grep -qx "$version $version" || { echo "Debian's python3 does not see zdrel32 $version with its metadata" >&2; exit 1; }
  [ -e /usr/share/bash-completion/completions/zdrel ] || { echo "the completion is not installed" >&2; exit 1; }
  dpkg --purge "${packages[@]}" >/dev/null
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
      echo "$package is still installed after the purge" >&2
      exit 1
    fi
  done
  [ ! -e /usr/lib/python3/dist-packages/zdrel32 ] || { echo "the purge left the Python package" >&2; exit 1; }
  echo "installed, used and purged again"
else
  echo "-- dpkg -i skipped: it changes the machine (run as root with ZDREL_INSTALL_PACKAGE=1, as CI does)"
fi
echo "package test passed"
