#!/bin/bash
# Runs the test suites. Usage: scripts/test.sh all|native|web|e2e
# The graphical and audio tests need a display and a sound server; when none
# is there this script provides its own: Xvfb and a PulseAudio daemon with a
# 440 Hz sine source, both stopped again when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WHAT=${1:-all}

. scripts/lib/display.sh
# Qt and the web engine hold global allocations until exit; leaks are checked
# by the service's and the core library's own tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VISMO_BUILD_DIR=${VISMO_BUILD_DIR:-$ROOT/build/asan}
export CHROMIUM_PATH=${CHROMIUM_PATH:-/usr/bin/chromium}

cleanup() {
  stop_display
  [ -n "${PULSE_STARTED:-}" ] && pulseaudio --kill 2>/dev/null || true
}
trap cleanup EXIT

start_audio() {
  if ! pactl info >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
      pulseaudio -D --exit-idle-time=-1 --system=false --disallow-exit 2>/dev/null || true
    else
      pulseaudio -D --exit-idle-time=-1 2>/dev/null || true
    fi
    for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    PULSE_STARTED=1
  fi
  if ! pactl list short sources 2>/dev/null | grep -q vismo_sine; then
    pactl load-module module-sine-source source_name=vismo_sine frequency=440 rate=48000 >/dev/null
  fi
  pactl set-default-source vismo_sine
}

run_native() {
  echo "== C++ tests (ctest, sanitizers on)"
  ctest --preset asan
}

node_tests() {
  # Every *.test.js file below the given folders, in a stable order.
  find "$@" -name '*.test.js' -not -path '*/node_modules/*' 2>/dev/null | sort
}

run_web() {
  echo "== web client tests (node:test)"
  mapfile -t files < <(node_tests web/tests)
  if [ ${#files[@]} -gt 0 ]; then node --test --test-concurrency=2 "${files[@]}"; fi
}

run_e2e() {
  echo "== service integration and end-to-end tests (real service, headless Chromium, real shell)"
  mapfile -t files < <(node_tests service/tests e2e)
  if [ ${#files[@]} -gt 0 ]; then node --test --test-concurrency=1 "${files[@]}"; fi
}

case "$WHAT" in
  native) start_display; start_audio; run_native ;;
  web) run_web ;;
  e2e) start_display; start_audio; run_e2e ;;
  all) start_display; start_audio; run_native; run_web; run_e2e ;;
  *) echo "usage: $0 all|native|web|e2e" >&2; exit 2 ;;
esac
