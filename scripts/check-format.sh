#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what .clang-format makes of it,
# when a class member breaks the project's naming style, or when a file
# includes from a folder that its layer may not use (the README's table).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build/' || true)
[ "${#files[@]}" -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"
python3 "$here/scripts/check-member-names.py"
python3 "$here/scripts/check-layers.py" --self-test
python3 "$here/scripts/check-layers.py"
