#!/usr/bin/env bash
# Builds romsim and runs ROMWRITE on the lab machine in ./lab (made by "romsim init" the first
# time). Arguments are ROMWRITE's own command-line words.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
(cd "$top" && cmake --preset gcc >/dev/null && cmake --build --preset gcc -j "$(nproc)" --target romsim >&2)
romsim="$top/build/gcc/romsim"
lab="$top/lab"
[ -f "$lab/machine.toml" ] || "$romsim" init "$lab" >&2
cd "$lab"
exec "$romsim" run -- "$@"
