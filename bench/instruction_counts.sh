#!/usr/bin/env bash
# Counts the instructions of whole romsim runs under valgrind's cachegrind (no cache simulation):
# deterministic figures, unlike time on a shared machine. Each run starts on a fresh lab machine
# made by "romsim init" in a scratch folder.
#
#   bench/instruction_counts.sh [ROMSIM]     (default: build/release/romsim, then build/gcc/romsim)
#
# Prints one line per run, then the cost of the trace as a ratio of two of them; then, where the
# build has bench/port_costs beside romsim, the instructions of one port access of each kind on the
# simulator's side (the program's call to the platform taken off). Build romsim as a user does for
# these figures: cmake -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

romsim=${1:-}
if [[ -z $romsim ]]; then
  for candidate in "$top/build/release/romsim" "$top/build/gcc/romsim"; do
    if [[ -x $candidate ]]; then romsim=$candidate; break; fi
  done
fi
if [[ -z $romsim || ! -x $romsim ]]; then
  echo "instruction_counts.sh: no romsim binary (build one, or give its path)" >&2
  exit 2
fi
romsim=$(cd "$(dirname "$romsim")" && pwd)/$(basename "$romsim")
command -v valgrind >/dev/null || { echo "instruction_counts.sh: valgrind is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# count KEYS [WORD...]: the instructions of "romsim run WORD..." with KEYS on standard input, on a
# fresh machine. The program's exit status is not checked here: the ESC run ends on closed input.
count() {
  local keys=$1; shift
  local machine="$scratch/machine"
  rm -rf "$machine"
  "$romsim" init "$machine" 2>/dev/null
  local log="$scratch/cachegrind.log"
  (cd "$machine" && printf '%b' "$keys" |
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null --log-file="$log" \
      "$romsim" run "$@" >/dev/null 2>&1) || true
  local refs
  refs=$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$log" | tr -d ,)
  if [[ -z $refs ]]; then
    echo "instruction_counts.sh: no count for run $*" >&2
    cat "$log" >&2
    exit 1
  fi
  echo "$refs"
}

millions() { awk -v n="$1" 'BEGIN { printf "%.1f M", n / 1e6 }'; }

write=$(count '1')
erase=$(count '3' /C)
escape=$(count '\033')
traced=$(count '1' --trace "$scratch/run.trace")

printf '%-44s %12s\n' "printf 1 | romsim run" "$(millions "$write")"
printf '%-44s %12s\n' "printf 3 | romsim run /C" "$(millions "$erase")"
printf '%-44s %12s\n' "printf '\\033' | romsim run" "$(millions "$escape")"
printf '%-44s %12s\n' "printf 1 | romsim run --trace FILE" "$(millions "$traced")"
printf '%-44s %12s\n' "traced / untraced" "$(awk -v a="$traced" -v b="$write" 'BEGIN { printf "%.2fx", a / b }')"

# One access of each kind, from two runs of N and 2N accesses: the difference over N, less the same
# for a platform whose port calls return at once (the call and the loop that makes it).
port_costs=$(dirname "$romsim")/bench/port_costs
[[ -x $port_costs ]] || exit 0
access_count() {
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$port_costs" "$@" 2>&1 >/dev/null |
    sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' | tr -d ,
}
per_access() {
  local n=100000
  local one two
  one=$(access_count "$1" "$n")
  two=$(access_count "$1" $((2 * n)))
  echo $(((two - one) / n))
}
call=$(per_access call)
echo "per access on the simulator's side (instructions; the call itself, $call, taken off):"
for kind in out16_address out8_unlock out8_page_byte out8_id_entry in8_array in8_poll in8_refresh; do
  printf '  %-42s %12s\n' "$kind" $(($(per_access "$kind") - call))
done
