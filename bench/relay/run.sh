#!/bin/bash
# Relay throughput, latency, CPU and idle memory: vismo-service beside a
# minimal Node ws relay. Needs the service binary of the bench build.
set -euo pipefail
cd "$(dirname "$0")/../.."
# 10,000 idle connections need more descriptors than the default.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
echo "== relay: vismo-service beside a Node ws relay"
exec node bench/relay/run.js "${RELAY_SECONDS:-8}"
