#!/usr/bin/env bash
# Runs the stop-latency benchmark against the virtual microphone of
# scripts/test-env, with pink noise playing into it so the encoder has real
# work. Arguments go to the benchmark (--seconds S --runs N).
# Expects a build with -DPELKORA_BUILD_BENCH=ON in build/bench (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/bench}
exec scripts/test-env bash -c '
  sox -q -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 3600 pinknoise vol 0.3 |
    pacat --playback -d vsink --raw --rate=16000 --channels=1 --format=s16le &
  noise=$!
  "$0/bench/recorder/bench_recorder_stop_latency" "$@"
  status=$?
  kill "$noise" 2>/dev/null || true
  exit $status
' "$build" "$@"
