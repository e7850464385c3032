#!/usr/bin/env bash
# Runs the live-level benchmark in a real window on the X server of
# scripts/test-env, recording from its virtual microphone while speech plays
# into it over and over. Arguments go to the benchmark (--seconds S --runs N).
# Expects a build with -DPELKORA_BUILD_BENCH=ON in build/bench (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/bench}
exec scripts/test-env bash -c '
  speech=$XDG_RUNTIME_DIR/speech.wav
  espeak-ng -v cmn -w "$speech" "今天下午三点在三楼会议室开会，请大家准时参加，带上上周的报告。"
  (while paplay -d vsink "$speech"; do :; done) &
  speaker=$!
  status=0
  env -u QT_QUICK_BACKEND DISPLAY="$PELKORA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb \
    "$0/bench/recorder/bench_recorder_level_stall" "$@" || status=$?
  kill "$speaker" 2>/dev/null || true
  exit $status
' "$build" "$@"
