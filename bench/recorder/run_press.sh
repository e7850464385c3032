#!/usr/bin/env bash
# Runs the press-latency benchmark against the virtual microphone of
# scripts/test-env twice: on a quiet machine, then with both cores kept busy by
# two ordinary-priority busy loops. Each run is a fresh process, so its first
# press is the first after start-up. Arguments go to the benchmark (--runs N
# --hold-ms MS). Expects a build with -DPELKORA_BUILD_BENCH=ON in build/bench
# (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/bench}
exec scripts/test-env bash -c '
  bench="$0/bench/recorder/bench_recorder_press_latency"
  echo "== quiet"
  "$bench" "$@"
  echo "== both cores busy"
  busy=()
  for _ in 1 2; do nice -n 0 bash -c "while :; do :; done" & busy+=("$!"); done
  status=0
  "$bench" "$@" || status=$?
  kill "${busy[@]}"
  exit $status
' "$build" "$@"
