#!/bin/bash
# Runs the benchmarks of the "bench" preset build (make bench builds it).
# Results are printed and kept in bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VISMO_BUILD_DIR=${VISMO_BUILD_DIR:-$ROOT/build/bench}
mkdir -p bench/results

# The shell needs a display; the web engine's sandbox cannot start as root.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export LIBGL_ALWAYS_SOFTWARE=1
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --disable-background-networking --disable-component-update"
# No session bus here: say so at once rather than let D-Bus try to start one.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/vismo-bench-bus}
XVFB_PID=""
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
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

echo "== asset store (lookup, serving the largest asset, plain Brotli decode)"
"$VISMO_BUILD_DIR/bench/shell/vismo_bench_assets" --benchmark_out=bench/results/shell-assets.json \
  --benchmark_out_format=json

echo "== shell start-up and memory beside a minimal Qt WebEngine window"
node bench/shell/startup.js "${BENCH_RUNS:-5}"

# Every other part's benchmark: its run.sh, or else its run.js. A failing
# one is reported and the rest still run.
failed=""
for dir in bench/*/; do
  part=$(basename "$dir")
  [ "$part" = shell ] || [ "$part" = results ] && continue
  if [ -x "$dir/run.sh" ]; then
    echo "== $part"; "$dir/run.sh" || failed="$failed $part"
  elif [ -f "$dir/run.js" ]; then
    echo "== $part"; node "$dir/run.js" || failed="$failed $part"
  fi
done
if [ -n "$failed" ]; then
  echo "benchmarks that failed:$failed" >&2
  exit 1
fi
