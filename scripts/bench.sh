#!/usr/bin/env bash
# bench.sh [benchmark [options...]]: builds the benchmark programs optimized
# in build/bench (without the test suite) and runs the one named, with any
# further options passed to it (google-benchmark's, e.g.
# --benchmark_filter=...). Without a name it only builds them; the programs
# are build/bench/bench/<Name>.
# Run scripts/install-deps.sh once first (scripts/test.sh does): it installs
# rclone, the peer FirstSyncBench compares the engine with.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/bench"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_BENCH=ON
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "$#" -gt 0 ]; then
  name="$1"; shift
  exec "$build/bench/$name" "$@"
fi
