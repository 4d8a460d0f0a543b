#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says (clang-format 14, as
# Debian ships it); prints the files that differ. "clang-format -i FILE" mends one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' ':!fuzz/corpus')
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  grep -oE '^[^:]+\.(cpp|hpp)' <<<"$out" | sort -u | sed 's/^/format: differs from .clang-format: /' >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says" >&2
