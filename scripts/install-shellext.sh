#!/usr/bin/env bash
# Builds the file-manager extension (without sanitizers), installs it for
# Nautilus and registers it for all users. Nautilus loads extensions from its
# system folder only, so this asks for root through sudo.
#   bash scripts/install-shellext.sh             install and register
#   bash scripts/install-shellext.sh --uninstall unregister and remove
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
prefix=/usr/local
host="$prefix/lib/corvane/corvext-host"
library="$prefix/lib/corvane/libcorvext.so"
build="$here/build/shellext"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ "${1:-}" = "--uninstall" ]; then
  if [ -x "$host" ]; then "${sudo_cmd[@]}" "$host" --library "$library" --install 0; fi
  if [ -f "$build/install_manifest_shellext.txt" ]; then
    xargs -r "${sudo_cmd[@]}" rm -f < "$build/install_manifest_shellext.txt"
  fi
  echo "Removed. Quit Nautilus (nautilus -q) so that it forgets the extension."
  exit 0
fi

"$here/scripts/install-deps.sh"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$build" --target corvext corvext-host corvane-nautilus \
  -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
"${sudo_cmd[@]}" cmake --install "$build" --component shellext
"${sudo_cmd[@]}" "$host" --library "$library" --install 1 --is-registered
echo "Installed. Quit Nautilus (nautilus -q) and open it again to load the extension."
