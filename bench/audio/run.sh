#!/bin/bash
# Builds and runs the audio stop-procedure benchmark (optimised build), and
# keeps its results in bench/results/audio-stop.json.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-audio
cmake -S bench/audio -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 2 >/dev/null
mkdir -p bench/results
"$BUILD/vismo_audio_bench" --benchmark_out=bench/results/audio-stop.json --benchmark_out_format=json "$@"
