#!/usr/bin/env bash
# configure.sh <build folder> [cmake options...]: configures a build folder
# with Ninja (and ccache when present), once; later runs only rebuild.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja "$@"
fi
