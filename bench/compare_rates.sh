#!/usr/bin/env bash
# Runs the benchmarks of two builds in turn and prints, for each benchmark both have, how much
# faster the second is: the ratio of their times per iteration (the same simulated work on both
# sides, so also the ratio of their port access rates), from the fastest repetition and from the
# median one.
#
#   bench/compare_rates.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]
#
# Each round runs every benchmark binary of BEFORE, then of AFTER, with 5 repetitions, so that
# both meet the same load on a shared machine. Build both as Release.
set -euo pipefail
if (($# < 2)); then
  echo "usage: compare_rates.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]" >&2
  exit 2
fi
before=$1
after=$2
rounds=${3:-3}
binaries=(bus_bench discovery_bench flash_write_bench)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for ((round = 1; round <= rounds; ++round)); do
  for side in before after; do
    dir=$before
    [[ $side == after ]] && dir=$after
    for binary in "${binaries[@]}"; do
      [[ -x $dir/bench/$binary ]] || continue
      # One line per repetition: the benchmark's name and its CPU time per iteration, in ns.
      "$dir/bench/$binary" --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null |
        awk -v side="$side" '
          function value(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
          /"name":/ { name = value($0) }
          /"run_type":/ { type = value($0) }
          /"cpu_time":/ { cpu = value($0) }
          /"time_unit":/ { unit = value($0)
            scale = unit == "ms" ? 1e6 : unit == "us" ? 1e3 : unit == "s" ? 1e9 : 1
            if (type == "iteration") print side, name, cpu * scale }' >>"$scratch/times"
    done
  done
done

# For each benchmark: the minimum and the median time of each side, and before / after.
awk '
  { times[$2, $1] = times[$2, $1] " " $3; names[$2] = 1 }
  function sorted(list, out,   n, i, j, t) {
    n = split(list, out, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && out[j - 1] + 0 > out[j] + 0; --j) { t = out[j]; out[j] = out[j - 1]; out[j - 1] = t }
    return n
  }
  END {
    printf "%-44s %12s %12s\n", "benchmark (after vs before)", "min ratio", "median ratio"
    for (name in names) {
      if (!((name, "before") in times) || !((name, "after") in times)) continue
      nb = sorted(times[name, "before"], b); na = sorted(times[name, "after"], a)
      mb = (nb % 2) ? b[(nb + 1) / 2] : (b[nb / 2] + b[nb / 2 + 1]) / 2
      ma = (na % 2) ? a[(na + 1) / 2] : (a[na / 2] + a[na / 2 + 1]) / 2
      printf "%-44s %11.2fx %11.2fx\n", name, b[1] / a[1], mb / ma
    }
  }' "$scratch/times" | { read -r header; echo "$header"; sort; }
