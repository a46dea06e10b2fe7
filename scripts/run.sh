#!/usr/bin/env bash
# Starts the program, or says plainly why it cannot open a window.
set -u
exe="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Tarnwell needs a graphical desktop, and no display can be opened here (DISPLAY and WAYLAND_DISPLAY are unset)."
  exit 1
fi
exec "$exe"
