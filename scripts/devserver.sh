#!/usr/bin/env bash
# Starts the dev server for the program that scripts/run.sh builds: installs
# what is needed, builds the dev server and runs it. It writes preconf.ini and
# curl-ca-bundle.crt into build/run, so the program started by run.sh talks
# to it. Options go to the dev server (--port, --admin-port, --state).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build/dev"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target corvane-devserver
exec "$build/tools/devserver/corvane-devserver" --program-dir "$here/build/run" "$@"
