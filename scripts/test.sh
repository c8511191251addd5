#!/bin/bash
# Runs the test suites. Usage: scripts/test.sh all|native|web|e2e
# The graphical and audio tests need a display and a sound server; when none
# is there this script provides its own: Xvfb and a PulseAudio daemon with a
# 440 Hz sine source, both stopped again when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WHAT=${1:-all}

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export QT_QUICK_BACKEND=software
export LIBGL_ALWAYS_SOFTWARE=1
# The web engine's own sandbox cannot start as root; tests only.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --disable-background-networking --disable-component-update"
# Qt and the web engine hold global allocations until exit; leaks are checked
# by the service's and the core library's own tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VISMO_BUILD_DIR=${VISMO_BUILD_DIR:-$ROOT/build/asan}
export CHROMIUM_PATH=${CHROMIUM_PATH:-/usr/bin/chromium}

cleanup() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${PULSE_STARTED:-}" ] && pulseaudio --kill 2>/dev/null || true
}
trap cleanup EXIT

start_display() {
  if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 120); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        Xvfb ":$n" -screen 0 1280x1100x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        export DISPLAY=":$n"
        for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        break
      fi
    done
  fi
}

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
