#!/usr/bin/env bash
# Runs both first-frame programs N times each (interleaved) on the current
# display and prints the median and spread of each, plus their ratio.
#   bench/startup/run.sh BUILD_DIR [N]
# Figures, Xvfb from scripts/test-env, 2 cores:
#   QGuiApplication host, load ≈ 11: app 3622 ms, bare 2106 ms, ratio 1.72.
#   QApplication host with its tray, load ≈ 2, n=15: app 542.8 ms, bare 350.7 ms,
#   ratio 1.55; against the QGuiApplication start under the same load (n=20,
#   interleaved) no difference beyond the run-to-run spread (±50 ms).
set -euo pipefail
build=${1:?build dir}
n=${2:-15}
app="$build/bench/startup/bench_first_frame_app"
bare="$build/bench/startup/bench_first_frame_bare"
declare -a a b
for _ in $(seq "$n"); do
  a+=("$("$app" "$(date +%s%N)")")
  b+=("$("$bare" "$(date +%s%N)")")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "median %.1f ms (min %.1f, max %.1f, n=%d)", v[int((NR+1)/2)], v[1], v[NR], NR}'; }
med() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "app : $(stats "${a[@]}")"
echo "bare: $(stats "${b[@]}")"
awk -v x="$(med "${a[@]}")" -v y="$(med "${b[@]}")" 'BEGIN {printf "ratio app/bare: %.2f\n", x / y}'
