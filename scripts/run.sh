#!/bin/bash
# Starts the local stand-in service (unless one already answers on its port)
# and the desktop app. With "second", starts only another app instance with
# its own profile, so one person can chat with themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${VISMO_BUILD_DIR:-$PWD/build/default}
DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}

if [ "${1:-}" = "second" ]; then
  mkdir -p "$DATA_HOME/vismo-second-instance"
  exec env XDG_DATA_HOME="$DATA_HOME/vismo-second-instance" "$BUILD/native/vismo"
fi

SERVICE_DATA="$DATA_HOME/vismo-service"
mkdir -p "$SERVICE_DATA"
SERVICE_PID=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; then
  "$BUILD/service/vismo-service" --data-dir "$SERVICE_DATA" --web-root "$PWD/web" &
  SERVICE_PID=$!
  trap '[ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null; wait' EXIT
  for _ in $(seq 1 50); do (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null && break; sleep 0.1; done
  echo "stand-in service on http://127.0.0.1:8000 (data in $SERVICE_DATA)"
else
  echo "a service already answers on 127.0.0.1:8000; using it"
fi
"$BUILD/native/vismo"
