#!/bin/bash
# Runs the benchmarks of the "bench" preset build (make bench builds it).
# Results are printed and kept in bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VISMO_BUILD_DIR=${VISMO_BUILD_DIR:-$ROOT/build/bench}
mkdir -p bench/results

# The shell needs a display; the web engine's sandbox cannot start as root.
. scripts/lib/display.sh
trap stop_display EXIT
start_display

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
