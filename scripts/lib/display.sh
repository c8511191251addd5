# Sourced by the test and benchmark runners: the environment the shell and the
# web engine need here, and a private Xvfb display when there is none.

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export QT_QUICK_BACKEND=software
export LIBGL_ALWAYS_SOFTWARE=1
# The web engine's own sandbox cannot start as root; tests and benchmarks only.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --disable-background-networking --disable-component-update"
# No session bus here: say so at once rather than let D-Bus try to start one.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/vismo-test-bus}

XVFB_PID=""
stop_display() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}

start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1100x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      return 0
    fi
  done
  echo "no free X display number for Xvfb" >&2
  return 1
}
