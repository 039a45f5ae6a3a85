#!/usr/bin/env bash
# configure.sh <build folder> [cmake options...]: configures a build folder
# with Ninja (and ccache when present), once; later runs only rebuild.
# The compiler is clang (it builds the sanitized tests in about half the time
# GCC takes) unless CC and CXX say otherwise; a folder configured with
# another compiler is configured again from scratch.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
export CC="${CC:-clang}" CXX="${CXX:-clang++}"
cache="$build/CMakeCache.txt"
if [ -f "$cache" ]; then
  wanted="$(command -v "$CXX")"
  configured="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")"
  if [ "$(readlink -f "$configured")" != "$(readlink -f "$wanted")" ]; then
    echo "configure.sh: $build was configured with $configured; configuring it for $CXX"
    rm -rf "$cache" "$build/CMakeFiles" "$build/build.ninja"
  fi
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja "$@"
fi
