#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build/run"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF
cmake --build "$build" --target Corvane -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec "$build/Corvane" "$@"
