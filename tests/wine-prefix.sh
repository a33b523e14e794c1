#!/bin/sh
# Makes the Wine prefix the Windows tests run in, once, before any of them
# starts: a prefix made by several Wine processes at once is left broken.
# Usage: wine-prefix.sh PREFIX ARCH   (ARCH: win32 or win64)
set -eu
prefix=$1
# No Mono or Gecko: the console programs need neither, and their installers would ask.
export WINEPREFIX="$prefix" WINEARCH="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  wineboot --init </dev/null >/dev/null 2>&1 || { echo "wineboot failed for $prefix"; exit 1; }
fi
wineserver -w
# A prefix made earlier must still be usable.
[ -f "$prefix/system.reg" ] || { echo "no usable Wine prefix at $prefix"; exit 1; }
echo "Wine prefix ready: $prefix ($2)"
