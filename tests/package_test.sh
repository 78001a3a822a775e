#!/usr/bin/env bash
# The package as a user meets it: installed into a temporary prefix, the
# example builds against it through CMake's find_package and through
# pkg-config, and both run; the Debian package passes lintian without
# errors, and where the machine may be changed (ZDREL_INSTALL_PACKAGE=1, as
# root) it installs with dpkg, works, and is removed again.
#   package_test.sh SOURCE_DIR NATIVE_BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_example() {
  local program=$1 profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  ZDREL_PROFILE_DIR=$profile LD_LIBRARY_PATH=$work/prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$program" |
    grep -qx 'newest City: Lisbon, stored by Alpha'
}

echo "-- cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in include/zdrel32.h lib/libzdrel32.so lib/libzdrel32.so.1 lib/libzdrel32.a bin/zdrel \
            share/man/man1/zdrel.1.gz share/bash-completion/completions/zdrel lib/cmake/zdrel32/zdrel32Config.cmake lib/pkgconfig/zdrel32.pc; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

echo "-- the example through find_package"
cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
run_example "$work/example/newest_city"

echo "-- the example through pkg-config"
# shellcheck disable=SC2046
cc -o "$work/newest_city" "$source_dir/examples/newest_city.c" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs zdrel32)
run_example "$work/newest_city"

echo "-- the Debian package"
cmake -S "$source_dir" -B "$work/deb" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/deb" -j "$(nproc)" >/dev/null 2>&1
(cd "$work/deb" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/deb/zdrel32_*.deb)
lintian --allow-root "$deb" | tee "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then
  echo "lintian found errors" >&2
  exit 1
fi
echo "lintian: no errors ($(grep -c '^W: ' "$work/lintian.txt" || true) warnings)"

if [ "$(id -u)" -eq 0 ] && [ "${ZDREL_INSTALL_PACKAGE:-0}" = 1 ]; then
  echo "-- dpkg -i"
  dpkg -i "$deb" >/dev/null
  profile=$(mktemp -d "$work/profile.XXXXXX")
  /usr/bin/zdrel --profile-dir "$profile" register Alpha >/dev/null
  man -w zdrel >/dev/null 2>&1 || [ -e /usr/share/man/man1/zdrel.1.gz ]
  # shellcheck disable=SC2046
  cc -o "$work/installed_city" "$source_dir/examples/newest_city.c" $(pkg-config --cflags --libs zdrel32)
  ZDREL_PROFILE_DIR=$profile "$work/installed_city" | grep -q 'stored by Alpha'
  dpkg --purge zdrel32 >/dev/null
  echo "installed, used and removed again"
else
  echo "-- dpkg -i skipped: it changes the machine (run as root with ZDREL_INSTALL_PACKAGE=1, as CI does)"
fi
echo "package test passed"
