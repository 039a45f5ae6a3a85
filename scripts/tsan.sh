#!/usr/bin/env bash
# tsan.sh [ctest options...]: builds the sync, channel, application and
# shell-extension tests with ThreadSanitizer (build/tsan, CORVANE_TSAN=ON)
# and runs them with tsan-queue-probe (the detector's own checks), with any
# further options passed to ctest. A data race fails the test it shows in.
# Qt itself is not instrumented: tools/tsan/ tells the detector of the
# ordering Qt gives, and tests/tsan.supp names only Qt and system internals,
# nothing that our own code runs beneath (CONTRIBUTING.md says more). One
# ctest at a time in build/tsan: the runs share the s3rver fixture.
# Run scripts/install-deps.sh once first (scripts/test.sh does).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/tsan"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# tests/tsan.supp was made against GCC's ThreadSanitizer runtime.
export CC="${CC:-gcc}" CXX="${CXX:-g++}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON \
  -DCORVANE_BENCH=OFF
cmake --build "$build" --target tests_sync tests_channel tests_app tests_shellext \
  tsan-queue-probe
# Children (the sync engine's crash child, the channel probe) inherit these.
# The tests start s3rver and helpers from threaded processes: a fork there
# is fine as long as the child execs at once, which ours do.
export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp second_deadlock_stack=1 history_size=4 die_after_fork=0 ${TSAN_OPTIONS:-}"
cd "$build"
ctest -L '^(tsan|sync|channel|app|shellext)$' -j"$CMAKE_BUILD_PARALLEL_LEVEL" --output-on-failure --timeout 1200 "$@"
