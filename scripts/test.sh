#!/usr/bin/env bash
# Installs what is needed, builds the program and its tests with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, checks the formatting and
# runs the whole suite. The benchmarks are not built here: scripts/bench.sh
# builds and runs them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/check-format.sh"
build="$here/build/test"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
  -DCORVANE_BENCH=OFF
# A test folder configured before the benchmarks moved out drops them too.
if grep -q '^CORVANE_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake "$build" -DCORVANE_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cd "$build"
ctest -j"$(nproc)" --output-on-failure --timeout 600
