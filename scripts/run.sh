#!/usr/bin/env bash
# Builds romsim and runs ROMWRITE on the lab machine in ./lab (made by "romsim init" the first
# time). Arguments are ROMWRITE's own command-line words. Installs only what building and running
# need (scripts/setup.sh run); scripts/test.sh installs what the tests need besides.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" run
# The build says nothing when there is nothing to build, one line when it builds, and its whole
# log when it fails.
mkdir -p "$top/build"
log="$top/build/run-build.log"
if ! (cd "$top" && cmake --preset gcc >"$log" 2>&1 && cmake --build --preset gcc -j "$(nproc)" --target romsim >>"$log" 2>&1); then
  cat "$log" >&2
  echo "run.sh: the build failed (the log is build/run-build.log)" >&2
  exit 1
fi
if ! grep -q '^ninja: no work to do' "$log"; then
  steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$log" || true)
  echo "run.sh: built romsim ($steps steps)" >&2
fi
romsim="$top/build/gcc/romsim"
lab="$top/lab"
# romsim init names "romsim run", which is not on the PATH here: on success say instead what works
# from where the user stands; on failure show init's own words.
if [ ! -f "$lab/machine.toml" ]; then
  if ! init_words=$("$romsim" init "$lab" 2>&1); then
    echo "$init_words" >&2
    exit 2
  fi
  echo "run.sh: made a lab machine in lab/; run \"bash scripts/run.sh [WORD...]\" again to go on" \
    "with it, or \"build/gcc/romsim show -m lab\" to see it" >&2
fi
cd "$lab"
exec "$romsim" run -- "$@"
