#!/usr/bin/env bash
# Builds tests/msvc_caller.c as Microsoft's toolchain would (clang for the
# MSVC target, lld-link, the module's ZDREL32.lib, no C runtime) and runs it
# beside the module under Wine.
#   msvc_caller.sh x86|x64 SOURCE_DIR MODULE_DIR WINE
set -euo pipefail
architecture=$1
source_dir=$2
module_dir=$3
wine=$4
llvm=/usr/lib/llvm-14/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# On x86 kernel32's names carry their __stdcall argument sizes.
case $architecture in
  x86) target=i686-pc-windows-msvc machine=i386 kill_at=-k decorate=1 ;;
  x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 kill_at= decorate=0 ;;
  *) echo "usage: $0 x86|x64 SOURCE_DIR MODULE_DIR WINE" >&2; exit 2 ;;
esac
suffix() { [ "$decorate" -eq 1 ] && echo "@$1" || true; }

# The three kernel32 calls the caller makes; no Windows SDK is needed.
{
  echo "LIBRARY kernel32.dll"
  echo "EXPORTS"
  echo "  GetStdHandle$(suffix 4)"
  echo "  WriteFile$(suffix 20)"
  echo "  ExitProcess$(suffix 4)"
} >"$work/kernel32.def"
# shellcheck disable=SC2086
"$llvm/llvm-dlltool" -m "$machine" $kill_at -d "$work/kernel32.def" -l "$work/kernel32.lib"

"$llvm/clang" --target="$target" -ffreestanding -fno-builtin -O1 -I "$source_dir/include" \
  -c "$source_dir/tests/msvc_caller.c" -o "$work/msvc_caller.obj"
"$llvm/lld-link" /nologo /entry:Start /subsystem:console /nodefaultlib /out:"$work/msvc_caller.exe" \
  "$work/msvc_caller.obj" "$module_dir/ZDREL32.lib" "$work/kernel32.lib"
cp "$module_dir/ZDREL32.dll" "$work/"
"$wine" "$work/msvc_caller.exe" | tr -d '\r'
echo "the $architecture MSVC-style caller linked through ZDREL32.lib and passed"
