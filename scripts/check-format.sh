#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what .clang-format makes of it,
# or when a class member breaks the project's naming style.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build/' || true)
[ "${#files[@]}" -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"
python3 "$here/scripts/check-member-names.py"
