#!/usr/bin/env bash
# Installs every system package and npm package the build, the tests and the
# dev server need. Safe to run again: packages already present are kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential clang libclang-rt-14-dev cmake ninja-build ccache lld pkg-config
  clang-format git python3
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-webengine-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libtinyxml-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth trayer curl ca-certificates attr e2fsprogs
  libnautilus-extension-dev
  rclone
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm may come from elsewhere on the machine: install only where missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm ci starts from scratch each time: run it only when the lock file differs
# from the one the installed tree was made from.
if [ -f "$here/tools/s3/package.json" ]; then
  (
    cd "$here/tools/s3"
    stamp=node_modules/.installed-package-lock.json
    if ! cmp -s package-lock.json "$stamp"; then
      npm ci --no-audit --no-fund --loglevel=error
      cp package-lock.json "$stamp"
    fi
  )
fi
