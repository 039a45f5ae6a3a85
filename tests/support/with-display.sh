#!/usr/bin/env bash
# Runs a command inside a virtual X display of its own (the xcb platform),
# with a tray host in it when one is installed: the offscreen platform can
# neither show a tray icon nor hand URLs to the desktop. Each run gets its
# own display, so tests may run in parallel.
set -uo pipefail
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 30 display <"$fifo"
rm -f "$fifo"
if [ -z "${display:-}" ]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
# The browser engine's sandbox refuses to run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# No test needs the browser's GPU path, and on a busy machine without a GPU
# its in-process GPU thread only adds ways to stall.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
# The display's GL driver keeps a few strings for good once Qt has made its
# first OpenGL context, and is unloaded before the leak check at exit. Built
# without frame pointers, it stops the fast unwinder; the full one reaches
# the GL dispatch library that tests/lsan.supp names. Only the leak check
# needs it: the browser engine's pages can stall under the full unwinder.
if [[ "${ASAN_OPTIONS:-}" != *detect_leaks=0* ]]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
fi
# The tray host takes the XEmbed tray; without a session bus Qt uses it.
# The bus address points nowhere rather than being unset: unset, the bus
# library starts a bus of its own for the display, and on a busy machine
# the first widget can wait on that start for minutes (the accessibility
# bridge asks for the bus from the GUI thread).
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/no-session-bus"
tray=""
if command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 200 --height 24 2>/dev/null &
  tray=$!
fi
"$@" &
child=$!
# A test that hangs shows where before the test runner ends it.
hang_limit="${WITH_DISPLAY_HANG_SECONDS:-540}"
(
  for ((waited = 0; waited < hang_limit; waited++)); do
    kill -0 "$child" 2>/dev/null || exit 0
    sleep 1
  done
  echo "with-display: still running after ${hang_limit} s; its threads:" >&2
  gdb -p "$child" -batch -ex "thread apply all bt 30" >&2 2>&1 </dev/null
  kill -ABRT "$child" 2>/dev/null
) &
wait "$child"
rc=$?
[ -n "$tray" ] && kill "$tray" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait 2>/dev/null
exit "$rc"
