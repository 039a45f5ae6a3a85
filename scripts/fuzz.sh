#!/usr/bin/env bash
# fuzz.sh [seconds per target] [target...]: builds the libFuzzer programs
# with clang (build/fuzz) and runs each target for the given time (default
# 60 s), starting from its seed corpus. New inputs go to build/fuzz/corpus/
# <target>; a crash or a broken rule leaves its input in build/fuzz/findings
# (copy it into tests/fuzz/corpus/<target> to make it a regression case).
# Needs clang and libclang-rt-14-dev (Debian 12); not part of the test run.
# Targets: xml_wrapper answer_parser headers download_target redaction
# content_file channel moved_aside_record created_ahead_record.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(xml_wrapper answer_parser headers download_target redaction content_file channel moved_aside_record created_ahead_record)
fi
if ! command -v clang++ >/dev/null 2>&1 ||
  ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz.sh needs clang and libclang-rt-14-dev: apt-get install clang libclang-rt-14-dev" >&2
  exit 2
fi
build="$here/build/fuzz"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"

CC=clang CXX=clang++ bash "$here/scripts/configure.sh" "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZERS=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  # A time-out per input catches inputs that are slow in their length.
  "$build/tests/fuzz/fuzz_$target" "$corpus" "$here/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 || status=1
done
exit "$status"
