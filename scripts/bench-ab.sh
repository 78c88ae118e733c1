#!/bin/bash
# Speed of one build against another on a shared machine: runs a benchmark of each build alternately on
# one core (A B A B ...) and prints each pair's ratio of CPU time (A / B), then their median and range.
#   scripts/bench-ab.sh A_BENCH B_BENCH FILTER [PAIRS] [CORE]
# A_BENCH and B_BENCH are korvane-bench programs, e.g. a checkout of an older commit's build and this one.
set -euo pipefail
a=$1 b=$2 filter=$3 pairs=${4:-7} core=${5:-1}
cpu() { taskset -c "$core" "$1" --benchmark_filter="^$filter\$|^$filter/" --benchmark_format=csv 2>/dev/null \
        | awk -F, -v f="$filter" 'index($1, f) { print $4; exit }'; }
for _ in $(seq "$pairs"); do
    echo "$(cpu "$a") $(cpu "$b")"
done | awk '
    { r[NR] = $1 / $2; printf "%10.2f %10.2f  %.3f\n", $1, $2, r[NR] }
    END {
        n = NR; for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        m = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
        printf "median %.3f, range %.3f .. %.3f over %d pairs\n", m, r[1], r[n], n
    }'
