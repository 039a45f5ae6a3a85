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
# The tray host takes the XEmbed tray; without a session bus Qt uses it.
unset DBUS_SESSION_BUS_ADDRESS
tray=""
if command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 200 --height 24 2>/dev/null &
  tray=$!
fi
"$@"
rc=$?
[ -n "$tray" ] && kill "$tray" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait 2>/dev/null
exit "$rc"
